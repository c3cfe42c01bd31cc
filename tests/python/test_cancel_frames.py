"""One cancel frame for every request given up: Ctrl-C during a blocking call, and the
cancellation of an asyncio task that awaits one, for every kind of request (exec, call, query,
admin, the four storage operations, background runs). The server never answers; the client runs
in a child process with Python's own SIGINT handler and a wall limit, and the server's frame log
must hold exactly one cancel frame (kind 514) for the request's id, and none for any other."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

pytestmark = pytest.mark.timeout(180)

CHILD = r"""
import asyncio, json, signal, sys
import pyZOL
# Ctrl-C as an interactive Python has it, even where this run inherited SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
port, how, cases = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(",")
c = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert c.login() == 1
blocking = {
    "exec": lambda: c.exec("slow"),
    "call": lambda: c.call("f", 1),
    "query": lambda: c.query("SH600000", "日线", 20240101, 20240110),
    "admin": lambda: c.admin("x"),
    "download_list": lambda: c.download_list(0x100),
    "download": lambda: c.download(0x100, "k"),
    "upload": lambda: c.upload(0x100, "k", 1),
    "remove": lambda: c.remove(0x100, "k"),
    "bgrun": lambda: c.exec("slow", bgrun=1, resultname="r"),
    "list_bgrun": lambda: c.list_bgrun(),
    "stop_bgrun": lambda: c.stop_bgrun(1.0),
}
awaited = {
    "exec": lambda: c.async_exec("slow"),
    "call": lambda: c.async_call("f", 1),
    "query": lambda: c.async_query("SH600000", "日线", 20240101, 20240110),
    "admin": lambda: c.async_admin("x"),
    "download_list": lambda: c.async_download_list(0x100),
    "download": lambda: c.async_download(0x100, "k"),
    "upload": lambda: c.async_upload(0x100, "k", 1),
    "remove": lambda: c.async_remove(0x100, "k"),
    "bgrun": lambda: c.async_exec("slow", bgrun=1, resultname="r"),
}
def one(case):
    if how == "ctrl_c":
        try:
            return {"result": repr(blocking[case]())}
        except BaseException as e:
            return {"raised": type(e).__name__}
    async def main():
        t = asyncio.create_task(awaited[case]())
        await asyncio.sleep(0)
        print("ready", flush=True)
        # The parent says when the request has reached the server.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
        t.cancel()
        try:
            await t
            return {"result": "no cancellation"}
        except asyncio.CancelledError:
            return {"raised": "CancelledError"}
    return asyncio.run(main())
for case in cases:
    if how == "ctrl_c":
        print("ready", flush=True)
    out = one(case)
    out["tasks"] = len(c.task_list())
    print(json.dumps(out), flush=True)
    sys.stdin.readline()  # on once the parent has read the server's log
"""

# The message kind each request travels as.
KINDS = {"exec": 513, "call": 513, "query": 513, "admin": 772, "download_list": 259, "download": 257,
         "upload": 258, "remove": 262, "bgrun": 769, "list_bgrun": 770, "stop_bgrun": 771}
CASES = {"ctrl_c": list(KINDS), "asyncio": [case for case in KINDS if "_bgrun" not in case]}


@pytest.mark.parametrize("how", sorted(CASES))
def test_one_cancel_frame_for_each_request_given_up(zol_server, how):
    # One child goes through the table, each request given up before the next starts.
    zol_server.script(replies={str(kind): {"mode": "none"} for kind in set(KINDS.values())})
    cases = CASES[how]
    p = subprocess.Popen([sys.executable, "-c", CHILD, str(zol_server.port), how, ",".join(cases)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ),
                         text=True)
    try:
        for case in cases:
            kind = KINDS[case]
            assert p.stdout.readline().strip() == "ready", (case, p.stderr.read())
            vid = zol_server.must(cmd="wait", kind=kind, timeout=10)["frames"][0]["vid"]
            if how == "ctrl_c":
                p.send_signal(signal.SIGINT)
            else:
                p.stdin.write("go\n")
                p.stdin.flush()
            line = p.stdout.readline()
            assert line, (case, p.stderr.read())
            out = json.loads(line)
            assert out == {"raised": "KeyboardInterrupt" if how == "ctrl_c" else "CancelledError", "tasks": 0}, \
                (case, out)
            zol_server.control(cmd="wait", kind=514, vid=vid, timeout=5)
            time.sleep(0.2)  # room for a second one to arrive
            log = zol_server.must(cmd="log", clear=True)["frames"]
            assert [f["vid"] for f in log if f.get("kind") == 514] == [vid], (how, case, vid, log)
            p.stdin.write("next\n")
            p.stdin.flush()
    finally:
        try:
            p.stdin.close()
            p.wait(10)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
