"""A file a server asks for is named in the runtime's printed lines as the program knows it (the alias's folder from the rights file, and the name below it), never by the descriptor
it was read through."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.timeout(120)

HERE = os.path.dirname(os.path.abspath(__file__))

# A client of its own process (the rights file is read once per process), asking nothing: the
# loopback server pushes one importfile request per case and waits for each answer.
CHILD = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, %r)
    from harness import LoopbackServer
    import pyZOL

    srv = LoopbackServer()
    c = pyZOL.Client("demo", "demo", "127.0.0.1", srv.port)
    assert c.login() == 1
    for vid, name in enumerate(json.loads(sys.argv[1]), 1):
        srv.must(cmd="push", kind=1026, vid=vid, request={"CmdType": "rdo2", "CmdText": "importfile",
                 "CmdParam": {"$table": [[0, 0], [1, "share"], [2, name]]}})
        srv.must(cmd="wait", kind=1026, vid=vid)
    print("done", flush=True)
""" % os.path.join(os.path.dirname(HERE), "server"))


def test_damaged_files_are_named_by_the_alias_folder(tmp_path):
    data = tmp_path / "data"
    (data / "plugin").mkdir(parents=True)
    share = tmp_path / "share"
    (share / "sub").mkdir(parents=True)
    (data / "plugin" / "FileMgr.ini").write_text(
        "[FileMgr Config]\nPermitRead=share\n[share]\nLinDir=%s/\n" % share)
    (share / "bad.xlsx").write_bytes(b"this is no zip archive")
    (share / "sub" / "bad2.xlsx").write_bytes(b"PK\x03\x04 cut short")
    (share / "bad.xls").write_bytes(b"no compound document")
    names = ["bad.xlsx", "sub\\bad2.xlsx", "bad.xls"]
    env = dict(os.environ, VQ_DATA_PATH=str(data))
    r = subprocess.run([sys.executable, "-c", CHILD, json.dumps(names)], env=env,
                       capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert r.returncode == 0 and r.stdout.endswith("done\n"), r.stdout + r.stderr
    printed = [line for line in r.stdout.splitlines() if line.startswith("!!! xlsx open ")]
    assert [line.split(" error ")[0] for line in printed] == [
        "!!! xlsx open %s/bad.xlsx" % share, "!!! xlsx open %s/sub/bad2.xlsx" % share], r.stdout
    # A workbook of the older kind is refused on standard error.
    assert r.stderr.startswith("*** ZOL_ImportObjExcel %s/bad.xls error " % share), r.stderr
    assert "/proc/self/fd" not in r.stdout + r.stderr
