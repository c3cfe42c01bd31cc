"""A file a server asks for is named in the runtime's printed lines as the program knows it (the alias's folder from the rights file, and the name below it), never by the descriptor
it was read through."""
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.timeout(120)

HERE = os.path.dirname(os.path.abspath(__file__))

# A client of its own process (the rights file is read once per process), asking nothing: the
# loopback server pushes one importfile request per case and waits for each answer; given a
# path, then one request for a procedure that imports the file by that path on the thread that
# served them.
CHILD = textwrap.dedent("""
    import ctypes, json, sys
    sys.path.insert(0, %r)
    from harness import LoopbackServer
    import pyZOL

    srv = LoopbackServer()
    c = pyZOL.Client("demo", "demo", "127.0.0.1", srv.port)
    assert c.login() == 1
    names = json.loads(sys.argv[1])
    for vid, name in enumerate(names, 1):
        srv.must(cmd="push", kind=1026, vid=vid, request={"CmdType": "rdo2", "CmdText": "importfile",
                 "CmdParam": {"$table": [[0, 0], [1, "share"], [2, name]]}})
        srv.must(cmd="wait", kind=1026, vid=vid)
    if len(sys.argv) > 2:
        lib = ctypes.CDLL(pyZOL.__file__)
        vp = ctypes.c_void_p
        lib.ZOL_GetGlobalL.restype = lib.ZOL_NewObject.restype = vp
        lib.ZOL_FreeObj.argtypes = [vp, vp]
        lib.ZOL_ImportObjExcel.argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, vp, vp] + [ctypes.c_bool] * 4
        lib.ZOL_ImportObjExcel.restype = ctypes.c_bool

        def read(path):
            L, obj = lib.ZOL_GetGlobalL(), lib.ZOL_NewObject()
            try:
                return lib.ZOL_ImportObjExcel(1, L, obj, path.encode(), None, None, None, True, False, False, False)
            finally:
                lib.ZOL_FreeObj(L, obj)

        pyZOL.register_proc("ReadByPath", read)
        vid = len(names) + 1
        srv.must(cmd="push", kind=1026, vid=vid, request={"CmdType": "rdo2", "CmdText": "ReadByPath",
                 "CmdParam": {"$table": [[0, sys.argv[2]]]}})
        srv.must(cmd="wait", kind=1026, vid=vid)
    print("done", flush=True)
""" % os.path.join(os.path.dirname(HERE), "server"))


def run_child(tmp_path, share, *args):
    """The child's status and what it printed, with share as the alias "share". A session of its
    own: the server it starts goes with it, even when the client dies first."""
    data = tmp_path / "data"
    (data / "plugin").mkdir(parents=True)
    (data / "plugin" / "FileMgr.ini").write_text(
        "[FileMgr Config]\nPermitRead=share\n[share]\nLinDir=%s/\n" % share)
    env = dict(os.environ, VQ_DATA_PATH=str(data))
    out, err = tmp_path / "stdout", tmp_path / "stderr"
    with open(out, "wb") as o, open(err, "wb") as e:
        p = subprocess.Popen([sys.executable, "-c", CHILD] + list(args), env=env, stdout=o, stderr=e,
                             cwd=tmp_path, start_new_session=True)
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
    return p.returncode, out.read_text(), err.read_text()


def test_damaged_files_are_named_by_the_alias_folder(tmp_path):
    share = tmp_path / "share"
    (share / "sub").mkdir(parents=True)
    (share / "bad.xlsx").write_bytes(b"this is no zip archive")
    (share / "sub" / "bad2.xlsx").write_bytes(b"PK\x03\x04 cut short")
    (share / "bad.xls").write_bytes(b"no compound document")
    names = ["bad.xlsx", "sub\\bad2.xlsx", "bad.xls"]
    code, out, err = run_child(tmp_path, share, json.dumps(names))
    assert code == 0 and out.endswith("done\n"), (code, out + err)
    printed = [line for line in out.splitlines() if line.startswith("!!! xlsx open ")]
    assert [line.split(" error ")[0] for line in printed] == [
        "!!! xlsx open %s/bad.xlsx" % share, "!!! xlsx open %s/sub/bad2.xlsx" % share], out
    # A workbook of the older kind is refused on standard error.
    assert err.startswith("*** ZOL_ImportObjExcel %s/bad.xls error " % share), err
    assert "/proc/self/fd" not in out + err


# After a request for a peer's file, a file read by its own path on the same thread is named by
# that path, and the process lives on.
def test_a_file_read_by_its_path_after_a_request_is_named_by_that_path(tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    (share / "bad.xlsx").write_bytes(b"this is no zip archive")
    plain = tmp_path / "plain.xlsx"
    plain.write_bytes(b"PK\x03\x04 cut short")
    code, out, err = run_child(tmp_path, share, json.dumps(["bad.xlsx"]), str(plain))
    assert code == 0 and out.endswith("done\n"), (code, out + err)
    printed = [line.split(" error ")[0] for line in out.splitlines() if line.startswith("!!! xlsx open ")]
    assert printed == ["!!! xlsx open %s/bad.xlsx" % share, "!!! xlsx open %s" % plain], out
