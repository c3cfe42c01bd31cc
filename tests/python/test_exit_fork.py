"""A child forked during its parent's exit: the parent's script has ended and the exit waits for
a gateway that holds its session's `/end`, when a daemon thread, or a server-request handler still
running, calls `os.fork()`; or an exit function that runs after the module's hook forks. The child
is a process of its own: a gateway client of its own logs in, a new TCP client logs in and runs
`exec`, a handler of its own answers the server, and the child's own exit ends its gateway
session: a handler's `sys.exit(7)` ends the interpreter, whose exit functions include the module's
hook (inherited from the parent); the daemon thread's child runs its exit functions and ends by
`os._exit(7)`; the child forked after the hook ends as its parent would, its session ended as the
process ends. The parent's exit still writes its one line.

The parent reports the child's status from an exit function of its own, which runs after the
module's hook; every step has a wall."""
import os
import re
import signal
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(120)

WALL = 20  # seconds a child may take for any one step
HOLD = 30  # the gateway holds the parent's /end this long: the whole exit's bound and more
IN_CHILD_VID = 900

CHILD = r"""
import atexit, os, sys, threading, time
from json_child import say

url, port, road, wall = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
forked = []
me = os.getpid()

# Registered before the module is imported: runs after the module's exit hook (and, in the
# forked child, does nothing).
def reap():
    if os.getpid() != me or not forked:
        return
    began = time.monotonic()
    while True:
        done, status = os.waitpid(forked[0], os.WNOHANG)
        if done:
            say(child_status=os.waitstatus_to_exitcode(status))
            return
        if time.monotonic() - began > wall:
            os.kill(forked[0], 9)
            os.waitpid(forked[0], 0)
            say(child_status=None)
            return
        time.sleep(0.01)

atexit.register(reap)
# "after_hook": the fork comes from an exit function that runs after the module's hook has ended.
atexit.register(lambda: fork() if road == "after_hook" else None)
sys.modules["pandas"] = None
import pyZOL

def in_child():
    # The child's own clients: a gateway client, then a TCP client (the server's newest connection).
    pyZOL.register_proc("InChild", lambda *args: 7)
    g = pyZOL.Client(url, "user", "pass", "", 0, "", "")
    began = time.monotonic()
    out = {"gateway_login": g.login()}
    t = pyZOL.Client("user", "pass", "127.0.0.1", port)
    out["login"] = t.login()
    r = t.exec("return 1;", timeout=int(wall * 1000))
    out["exec"] = [r.error(), r.message()]
    out["seconds"] = time.monotonic() - began
    say(**out)
    sys.stdin.readline()  # the server has had its request answered
    # g is still logged in: the child's exit ends its session.
    if road == "daemon":
        # A thread's sys.exit would end only the thread: the child runs its exit functions (the
        # module's hook among them, inherited from the parent) and ends.
        atexit._run_exitfuncs()
        os._exit(7)
    if road == "handler":
        sys.exit(7)  # the child ends through its interpreter's exit
    # "after_hook": the child goes on with the exit functions left, and ends as its parent would.

def fork():
    sys.stdin.readline()  # the parent's exit waits for the gateway
    pid = os.fork()
    if pid == 0:
        in_child()
        return None
    forked.append(pid)
    say(forked=pid)
    return 1

handling = threading.Event()
def handler(*args):
    handling.set()
    return fork()

pyZOL.register_proc("Forker", handler)
c = pyZOL.Client(url, "user", "pass", "", 0, "", "")
assert c.login() == 1, c.last_error()
if road == "daemon":
    threading.Thread(target=fork, daemon=True).start()
say(ready=1)
if road == "handler":
    assert handling.wait(wall)
    say(handling=1)
# The script ends here, c still logged in: the exit ends its session.
"""


@pytest.fixture
def child():
    with children(lambda *args: JsonChild(CHILD, *args, wall=WALL)) as start:
        yield start


class Said:
    """What the parent and its forked child say, on the output they share, by key: their lines
    may come in either order."""

    def __init__(self, c):
        self.c, self.said = c, {}

    def get(self, key):
        while key not in self.said:
            out = self.c.read()
            assert out is not None, ("nothing said %s within %d s" % (key, WALL), self.c.lines[-20:])
            self.said.update(out)
        return self.said.pop(key)


def wait_for(what, check):
    deadline = time.monotonic() + WALL
    while True:
        found = check()
        if found:
            return found
        assert time.monotonic() < deadline, "no %s within %d s" % (what, WALL)
        time.sleep(0.02)


def gateway_requests(server, path):
    return [r for r in server.must(cmd="gateway_log")["requests"] if r["path"] == path]


# The child's status: 7 from its own exit; a child forked after the hook ends as its parent.
@pytest.mark.parametrize("road, status", [("daemon", 7), ("handler", 7), ("after_hook", 0)])
def test_a_child_forked_during_the_exit_is_a_process_of_its_own(zol_server, child, road, status):
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "end_hold": HOLD})
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    c = child(url, zol_server.port, road, WALL)
    assert c.must_read() == {"ready": 1}
    if road == "handler":
        zol_server.must(cmd="push", kind=1026, vid=71,
                        request={"CmdType": "rdo2", "CmdText": "Forker", "CmdParam": {"$table": [[0, 1]]}})
        assert c.must_read() == {"handling": 1}
    # The parent's exit has ended its session: the gateway holds the end.
    parent_ends = wait_for("held end", lambda: gateway_requests(zol_server, "/gw/end"))
    assert len(parent_ends) == 1, parent_ends
    began = time.monotonic()
    # The child's own end is answered at once (the parent's stays held). The gateway's log
    # starts afresh.
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    c.tell("fork")
    said = Said(c)
    pid = said.get("forked")
    try:
        check_child(zol_server, c, said, began, status)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)  # one that hangs outlives its parent
        except ProcessLookupError:
            pass


def check_child(zol_server, c, said, began, status):
    # The child used to wait for ever in its first login.
    seen = {key: said.get(key) for key in ("gateway_login", "login", "exec", "seconds")}
    figures = dict(seen, since_end=round(time.monotonic() - began, 2))
    assert seen["gateway_login"] == 1 and seen["login"] == 1 and seen["exec"] == [0, ""], figures
    assert seen["seconds"] < WALL / 2, figures
    # A request the server sends the child's TCP client is answered by its handler.
    zol_server.must(cmd="push", kind=1026, vid=IN_CHILD_VID,
                    request={"CmdType": "rdo2", "CmdText": "InChild", "CmdParam": {"$table": [[0, 1]]}})
    answered = zol_server.control(cmd="wait", kind=1026, vid=IN_CHILD_VID, count=1, timeout=WALL / 2)
    assert answered.get("ok"), ("the child's handler did not answer", figures)
    c.tell("end")
    assert said.get("child_status") == status, figures
    # The child's session was ended by the child's exit, once.
    issued = [r["issued"] for r in gateway_requests(zol_server, "/gw/begin") if r.get("issued")]
    ends = [[r["token"], r["status"]] for r in gateway_requests(zol_server, "/gw/end")]
    assert len(issued) == 1 and ends == [[issued[0], 200]], (issued, ends)
    # The parent's exit told what it cut in one line.
    c.wait_end()
    assert c.p.returncode == 0, c.lines[-20:]
    cut = [line for line in c.lines if b"cut at exit" in line]
    assert len(cut) == 1 and re.search(rb"0 answers to server requests and 1 session ends", cut[0]), c.lines
