"""The file sandbox through the module's C API against a model of its rules:
users x aliases x read/write x names; path, code, message and day-log lines."""
import datetime
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

RIGHTS = """[System Rights]
PermitUsers=root1
[FileMgr Config]
PermitWrite=pub
[data]
LinDir=/srv/data
Dir=D:\\data
PermitRead=bob
PermitWrite=bob
[refused]
LinDir=/srv/refused
[nodir]
PermitRead=bob
PermitWrite=bob
[pub]
LinDir= /srv/pub
UserPrivate=0
"""

SECTIONS = {
    "data": {"LinDir": "/srv/data", "Dir": "D:\\data", "PermitRead": "bob", "PermitWrite": "bob"},
    "refused": {"LinDir": "/srv/refused"},
    "nodir": {"PermitRead": "bob", "PermitWrite": "bob"},
    "pub": {"LinDir": "/srv/pub", "UserPrivate": "0"},
}
GLOBAL = {"PermitWrite": "pub"}
SYSTEM_USERS = {"root1"}

# What the host answers for the state's user; None: a state without identity.
USERS = {"local": None, "root1": "root1", "bob": "bob", "null": "<null>", "says-local": "local"}
ALIASES = ["", "data", "pub", "refused", "nodir"]
NAMES = [b"a.txt", b"/a.txt", b"x/../y", b"a\\b.txt", b"./x", "数据.txt".encode("gbk"), "\u0e01\u0e02.txt"]


def entries(text):
    return [e.strip().lower() for e in text.split(";") if e.strip()]


def model(user, alias, name, is_write, ini, exec_dir):
    """(code, path, message, log lines) by the sandbox's rules."""
    host = USERS[user]
    uname = "local" if host is None else ("" if host in ("<null>", "", "local") else host)
    wide = isinstance(name, str)
    path = name.replace("\\", "/") if wide else name.replace(b"\\", b"/")
    gbk_path = path.encode("gbk", "ignore") if wide else path
    is_read = not is_write
    if not (uname == "local" and alias == "") and (".." in path if wide else b".." in path):
        return 0, None, b"File:" + gbk_path + b" is invalid filename!", []
    is_super = uname == "local" or uname in SYSTEM_USERS
    key = "PermitRead" if is_read else "PermitWrite"
    section = SECTIONS.get(alias, {})
    d = ""
    permit = ""

    def refuse(step):
        lines = [
            "CheckAliasSecurity not pass,user:%s Alias:%s isRead:%s\r\n" % (uname, alias, "-1" if is_read else "0"),
            "%sIniName:%s isSuper:%s permitstr:%s Dir:%s RUser:\r\n"
            % (step, ini, "-1" if is_super else "0", permit, d),
        ]
        return 0, None, b"Access denied!", lines

    if not (is_super and alias == ""):
        if not is_super:
            if uname == "":
                return refuse("Error Step:1 ")
            permit = ";" + GLOBAL.get(key, "") + ";"
            ok = alias.lower() in entries(permit)
            if not ok:
                permit = ";" + section.get(key, "") + ";"
                ok = uname.lower() in entries(permit)
            if not ok:
                return refuse("Error Step:1 ")
        d = section.get("LinDir", "").strip() or section.get("Dir", "").strip()
        if not d:
            return refuse("Error Step:2 ")
    if d and not d.endswith("/"):
        d += "/"
    if not is_super and int(section.get("UserPrivate", "1")):
        d += uname + "/"
    result = (d + path) if wide else d.encode("gbk") + path
    dot = "./" if wide else b"./"
    if result.startswith(dot):
        result = (exec_dir if wide else exec_dir.encode()) + result[2:]
    return 1, result, None, []


@pytest.fixture(scope="module")
def answers(tmp_path_factory):
    import pyZOL

    data = tmp_path_factory.mktemp("data")
    (data / "plugin").mkdir()
    (data / "plugin" / "FileMgr.ini").write_text(RIGHTS)
    log = data / "log" / (datetime.date.today().strftime("%Y-%m-%d") + ".log")
    calls = []
    for user in USERS:
        for alias in ALIASES:
            for write in (0, 1):
                for name in NAMES:
                    wide = isinstance(name, str)
                    calls.append({"user": USERS[user], "alias": alias.encode().hex(), "write": write,
                                  "wide": wide, "name": name if wide else name.hex(), "key": (user, alias, write, name)})
    env = dict(os.environ, VQ_DATA_PATH=str(data))
    request = {"log": str(log), "calls": [{k: v for k, v in c.items() if k != "key"} for c in calls]}
    proc = subprocess.run([sys.executable, os.path.join(HERE, "services_child.py"), pyZOL.__file__],
                          input=json.dumps(request), capture_output=True, text=True, env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout)
    return [c["key"] for c in calls], got, str(data / "plugin" / "FileMgr.ini")


def test_matrix_against_model(answers):
    keys, got, ini = answers
    exec_dir = got["exec"]
    granted = refused = 0
    for (user, alias, write, name), r in zip(keys, got["results"]):
        code, path, message, lines = model(user, alias, name, write, ini, exec_dir)
        where = (user, alias, write, name)
        assert r["err"] is None, where
        assert r["code"] == code, where
        if isinstance(name, str):
            assert r["path"] == path, where
        else:
            assert (bytes.fromhex(r["path"]) if r["path"] else None) == path, where
        assert (bytes.fromhex(r["message"]) if r["message"] else None) == message, where
        log = bytes.fromhex(r["log"]).decode("latin-1")
        got_lines = [line.split(" ", 4)[4] + "\n" for line in log.splitlines()] if log else []
        assert [line.replace("\r", "") for line in got_lines] == [line.replace("\r", "") for line in lines], where
        assert log.count("\r\n") == len(lines), where
        granted += code == 1
        refused += code == 0
    # Both outcomes occur in the table: the model is not vacuous either way.
    assert granted > 20 and refused > 20
