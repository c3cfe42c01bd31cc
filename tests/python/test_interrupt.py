"""Ctrl-C during a blocking call: a child process waits in one call against a server that does
not answer (or a port that never completes a connect), gets SIGINT, and must raise
KeyboardInterrupt at once, its request cancelled the way its time-out would (one cancel frame
for an exec), then go on working. A login to the default server interrupted in its connect tries
none of the fallback servers."""
import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

pytestmark = pytest.mark.timeout(120)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The child: logs in where the case needs it, says "ready" on the line before the call, and
# reports the exception the call raised (or its result) as one JSON line.
CHILD = r"""
import json, signal, sys, time
import pyZOL
# Ctrl-C as an interactive Python has it, even where this run was started with SIGINT ignored
# (a background job of a shell without job control), which the child would inherit.
signal.signal(signal.SIGINT, signal.default_int_handler)
port, case = sys.argv[1], sys.argv[2]
if port.startswith("http"):
    c = pyZOL.Client(port, "user", "pass", "", 0, "", "")  # through the HTTP gateway
else:
    c = pyZOL.Client("user", "pass", "127.0.0.1", int(port))
if case not in ("login", "batch_login"):
    assert c.login() == 1, c.last_error()
calls = {
    "login": lambda: c.login(),
    "exec": lambda: c.exec("slow"),
    "exec_timeout": lambda: c.exec("slow", timeout=60000),
    "call": lambda: c.call("f", 1),
    "query": lambda: c.query("SH600000", "日线", 20240101, 20240110),
    "admin": lambda: c.admin("x"),
    "list_bgrun": lambda: c.list_bgrun(),
    "stop_bgrun": lambda: c.stop_bgrun(1.0),
    "download_list": lambda: c.download_list(0x100),
    "download": lambda: c.download(0x100, "k"),
    "upload": lambda: c.upload(0x100, "k", 1),
    "remove": lambda: c.remove(0x100, "k"),
    "batch": lambda: list(iter_batch()),
    "batch_login": lambda: b.exec(c, "x"),
}
def iter_batch():
    b.exec(c, "slow")
    return iter(b)
b = pyZOL.Batch(5, 0)
print("ready", flush=True)
start = time.monotonic()
try:
    out = {"result": repr(calls[case]())}
except BaseException as e:
    out = {"raised": type(e).__name__}
out["elapsed"] = time.monotonic() - start
out["tasks"] = len(c.task_list())
out["last"] = c.last_error()
print(json.dumps(out), flush=True)
sys.stdin.readline()  # alive until the parent has looked at the server: a cancel goes out posted
"""

# Which frame kind each case waits on (None: it waits for the connect or the login itself).
CASES = {
    "exec": 513, "exec_timeout": 513, "call": 513, "query": 513, "admin": 772, "list_bgrun": 770,
    "stop_bgrun": 771, "download_list": 259, "download": 257, "upload": 258, "remove": 262,
    "batch": 513,
}


class Child:
    """The child of one case, interrupted after delay; its report in out, how long SIGINT took in ended."""

    def __init__(self, port, case, env, delay=0.5):
        self.p = subprocess.Popen([sys.executable, "-c", CHILD, str(port), case], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        try:
            assert self.p.stdout.readline().strip() == "ready"
            time.sleep(delay)
            assert self.p.poll() is None
            sent = time.monotonic()
            self.p.send_signal(signal.SIGINT)
            line = self.p.stdout.readline()
            self.ended = time.monotonic() - sent
        except BaseException:
            self.close()
            raise
        assert line, self.p.stderr.read()
        self.out = json.loads(line)

    def close(self):
        try:
            self.p.stdin.close()
            self.p.wait(10)
        finally:
            if self.p.poll() is None:
                self.p.kill()
                self.p.wait()


def run_child(port, case, env, check=None):
    child = Child(port, case, env)
    try:
        if check:
            check()
    finally:
        child.close()
    return child.out, child.ended


@pytest.fixture
def child_env():
    env = dict(os.environ)
    return env


@pytest.mark.parametrize("case", sorted(CASES))
def test_ctrl_c_ends_a_wait_for_a_reply(zol_server, child_env, case):
    kind = CASES[case]
    zol_server.script(replies={str(kind): {"mode": "none"}})
    child = Child(zol_server.port, case, child_env)
    try:
        out, ended = child.out, child.ended
        assert out["raised"] == "KeyboardInterrupt", out
        # Steps are 100 ms: well under a second, however long the call would have waited.
        assert ended < 1.5 and out["elapsed"] < 2.0, (out, ended)
        assert out["tasks"] == 0
        if kind == 513:
            # Given up as its time-out would: exactly one cancel frame, for the request that waited.
            # A batch has no time-out: its requests stay in flight for a later wait to take.
            vid = zol_server.must(cmd="wait", kind=513)["frames"][0]["vid"]
            if case != "batch":
                zol_server.must(cmd="wait", kind=514, vid=vid)
            time.sleep(0.2)
            log = zol_server.must(cmd="log")["frames"]
            assert [f["vid"] for f in log if f.get("kind") == 514] == ([vid] if case != "batch" else [])
    finally:
        child.close()


# What last_error() says after Ctrl-C ended a login: not a time-out, which it was not.
INTERRUPTED = [-1, "login interrupted."]


def test_ctrl_c_ends_a_login_that_gets_no_answer(zol_server, child_env):
    zol_server.script(replies={"1": {"mode": "none"}})
    out, ended = run_child(zol_server.port, "login", child_env)
    assert out["raised"] == "KeyboardInterrupt" and ended < 1.5, out
    assert out["last"] == INTERRUPTED, out


def test_ctrl_c_ends_a_gateway_login_that_gets_no_answer(zol_server, child_env):
    zol_server.script(replies={"1": {"mode": "none"}})
    out, ended = run_child("http://127.0.0.1:%d/gw" % zol_server.gateway_port, "login", child_env)
    assert out["raised"] == "KeyboardInterrupt" and ended < 1.5, out
    assert out["last"] == INTERRUPTED, out


def silent_port(host="127.0.0.1", port=0):
    """A port whose connects never complete: its accept queue is full, so SYNs are dropped."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, port))
    srv.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(srv.getsockname())
        fillers.append(s)
    time.sleep(0.2)
    probe = socket.socket()
    probe.settimeout(0.5)
    try:
        probe.connect(srv.getsockname())
        hangs = False
    except (socket.timeout, BlockingIOError):
        hangs = True
    finally:
        probe.close()
    return srv, fillers, hangs


@pytest.mark.parametrize("case", ["login", "batch_login"])
def test_ctrl_c_ends_a_connect_that_never_completes(child_env, case):
    srv, fillers, hangs = silent_port()
    try:
        if not hangs:
            pytest.skip("this kernel completes connects to a full accept queue")
        out, ended = run_child(srv.getsockname()[1], case, child_env)
        assert out["raised"] == "KeyboardInterrupt" and ended < 1.5, out
        if case == "login":
            assert out["last"] == INTERRUPTED, out
    finally:
        for s in fillers:
            s.close()
        srv.close()


# The shipped deployment's default server and its fallback servers' names (client/deployment.cpp);
# a child resolves them to the test's addresses through a hosts file of its own.
DEFAULT_HOST = "zol.delmorax.com"
FALLBACK_HOSTS = ("zol1.delmorax.com", "zol2.delmorax.com", "zol3.delmorax.com")
PRIMARY, FALLBACK = "127.0.0.61", "127.0.0.62"

FALLBACK_CHILD = r"""
import signal, sys, time
from json_child import parent, say
signal.signal(signal.SIGINT, signal.default_int_handler)  # even where this run inherited it ignored
import pyZOL
c = pyZOL.Client("user", "pass", sys.argv[1], 443)
parent()
start = time.monotonic()
try:
    out = {"result": c.login()}
except BaseException as e:
    out = {"raised": type(e).__name__}
say(elapsed=time.monotonic() - start, last=c.last_error(), logined=c.is_logined(), **out)
parent()  # alive until the parent has looked at the fallback server
"""


def test_ctrl_c_during_the_default_servers_connect_tries_no_fallback_server(tmp_path):
    # The default server's connect never completes; every fallback server's name leads to a server
    # that would log the client in. Ctrl-C ends the login there: no fallback server is tried.
    from harness import LoopbackServer
    from json_child import JsonChild

    hosts = tmp_path / "hosts"
    hosts.write_text("127.0.0.1 localhost\n%s %s\n" % (PRIMARY, DEFAULT_HOST) +
                     "".join("%s %s\n" % (FALLBACK, h) for h in FALLBACK_HOSTS))
    try:
        srv, fillers, hangs = silent_port(PRIMARY, 443)
    except OSError as e:
        pytest.skip("cannot listen on port 443 of %s: %s" % (PRIMARY, e))
    try:
        if not hangs:
            pytest.skip("this kernel completes connects to a full accept queue")
        try:
            fallback = LoopbackServer(host=FALLBACK, port=443)
        except RuntimeError:
            pytest.skip("cannot listen on port 443 of %s" % FALLBACK)
        # unshare -r maps the caller to root in a user namespace: the hosts file's mount needs no
        # privilege, and the child keeps this network.
        prefix = ["unshare", "-r", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts)]
        child = JsonChild(FALLBACK_CHILD, DEFAULT_HOST, wall=20, prefix=prefix)
        try:
            first = child.read()
            if first is None and child.ended:
                pytest.skip("no mount namespace for a hosts file of the test's own: %s" %
                            child.p.stderr.read().decode(errors="replace")[-500:])
            assert first == {"ready": 1}, first
            child.tell()
            time.sleep(0.5)  # the connect to the default server is under way
            sent = time.monotonic()
            child.p.send_signal(signal.SIGINT)
            out = child.must_read()
            ended = time.monotonic() - sent
            assert out["raised"] == "KeyboardInterrupt" and ended < 1.5, out
            assert (out["last"], out["logined"]) == (INTERRUPTED, 0), out
            # Not a connection, let alone a login, reached the fallback server (one the child made
            # before it reported would be logged by now).
            time.sleep(0.5)
            assert fallback.must(cmd="log")["frames"] == []
            child.tell()
            child.wait_end()
            assert child.p.returncode == 0, child.lines
        finally:
            child.close()
            fallback.stop()
    finally:
        for s in fillers:
            s.close()
        srv.close()


def signalled_child(child, port, env, lines):
    """Runs child (which prints "ready" once it waits), sends it SIGUSR1 and returns the JSON
    lines it prints then."""
    p = subprocess.Popen([sys.executable, "-c", child, str(port)], stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert p.stdout.readline().strip() == "ready"
        time.sleep(0.4)
        p.send_signal(signal.SIGUSR1)
        out = [json.loads(p.stdout.readline()) for _ in range(lines)]
        p.wait(10)
        return out
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def test_a_handler_that_does_not_raise_lets_the_wait_go_on(zol_server, child_env):
    # SIGUSR1 with a handler that only counts: the time-out still ends the call, as before. The
    # signal comes some 0.4 s into the wait, seconds before the time-out could end it.
    child = r"""
import json, signal, sys, time
import pyZOL
hits = []
signal.signal(signal.SIGUSR1, lambda *a: hits.append(1))
c = pyZOL.Client("user", "pass", "127.0.0.1", int(sys.argv[1]))
assert c.login() == 1
print("ready", flush=True)
r = c.exec("slow", timeout=4000)
print(json.dumps({"error": r.error(), "hits": len(hits)}), flush=True)
"""
    zol_server.script(replies={"513": {"mode": "none"}})
    out, = signalled_child(child, zol_server.port, child_env, 1)
    assert out == {"error": -3, "hits": 1}


def test_an_exception_from_any_handler_is_raised_as_it_is(zol_server, child_env):
    child = r"""
import json, signal, sys
import pyZOL
class Stop(Exception):
    pass
def handler(*a):
    raise Stop("asked")
signal.signal(signal.SIGUSR1, handler)
c = pyZOL.Client("user", "pass", "127.0.0.1", int(sys.argv[1]))
assert c.login() == 1
print("ready", flush=True)
try:
    c.exec("slow")
except Stop as e:
    print(json.dumps({"raised": str(e)}), flush=True)
r = c.exec("return 1;", timeout=5000)
print(json.dumps({"after": r.error()}), flush=True)
"""
    zol_server.script(replies={"513": [{"mode": "none"}, {"mode": "reply"}]})
    first, second = signalled_child(child, zol_server.port, child_env, 2)
    assert first == {"raised": "asked"}
    # The client goes on working once the interrupted request was cancelled.
    assert second == {"after": 0}
