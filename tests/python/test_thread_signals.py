"""Signals sent to the process belong to Python's main thread: the threads the module starts for
itself ("io", the server-request handlers, the gateway's transfers) block them, so the kernel never
hands a Ctrl-C to a thread where Python's handler would only set a flag that a loop asleep in its
selector never reads. While a handler runs the user's code its thread takes the mask of the thread
that made its client, as a Python thread started there would: what the program blocks stays
blocked (a signal it defers over a critical section waits for it, whatever a handler does
meanwhile), and a process the handler starts (forked, or spawned) takes that mask. Read from the
kernel's own record of each thread (/proc/self/task/*/status)."""
import signal

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(60)

WALL = 20.0

# Sent to a whole process: blocked on the module's threads.
SENT = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGCHLD", "SIGWINCH"]
# Raised by a thread itself (or by abort): left open there, for the crash handler.
RAISED = ["SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"]

CHILD = r"""
import json, os, signal, subprocess, sys, threading, time
import pyZOL
from json_child import parent, reaped, say

WATCHED = sys.argv[3].split(",")

def blocked(path, lines=None):
    # The watched signals the thread whose status this is blocks.
    for line in lines if lines is not None else open(path):
        if line.startswith("SigBlk:"):
            mask = int(line.split()[1], 16)
            return [s for s in WATCHED if mask >> (int(getattr(signal, s)) - 1) & 1]

def own_threads():
    out = []
    for tid in sorted(os.listdir("/proc/self/task")):
        if int(tid) != os.getpid():
            name = open("/proc/self/task/%s/comm" % tid).read().strip()
            out.append([name, blocked("/proc/self/task/%s/status" % tid)])
    return out

def settled_threads(wall=5):
    # A handler thread has them open until its handler has returned whole, which may be just
    # after the handler's last line here ran: read again until none is open, or the wall.
    began = time.monotonic()
    while True:
        threads = own_threads()
        if all(blocks for _, blocks in threads) or time.monotonic() - began > wall:
            return threads
        time.sleep(0.01)

r, w = os.pipe()
seen = {}

def forker(*args):
    seen["handler"] = blocked("/proc/thread-self/status")
    status = subprocess.run(["cat", "/proc/self/status"], capture_output=True, text=True).stdout
    seen["spawned"] = blocked(None, status.splitlines())
    pid = os.fork()
    if pid == 0:
        # The child's only thread: the handler's, once.
        os.write(w, json.dumps(blocked("/proc/thread-self/status")).encode())
        os._exit(0)
    seen["pid"] = pid
    return 1

pyZOL.register_proc("Fork", forker)
c = pyZOL.Client("user", "pass", "127.0.0.1", int(sys.argv[1]))
g = pyZOL.Client("http://127.0.0.1:%d/gw" % int(sys.argv[2]), "user", "pass", "", 0, "", "")
assert c.login() == 1 and g.login() == 1
if parent() == "kill":
    # Only the module's own threads beside the main one, none running a handler. With Ctrl-C blocked
    # on the main thread, one sent to the process waits there (no thread of the module takes it
    # instead), and reaches Python once the main thread lets it in.
    handled = []
    signal.signal(signal.SIGINT, lambda *a: handled.append(1))
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(30):
        time.sleep(0.01)  # bytecode runs between the sleeps: a handler tripped elsewhere would run
    pending = signal.SIGINT in signal.sigpending()
    before = len(handled)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    for _ in range(100):
        if handled:
            break
        time.sleep(0.01)
    say(threads=own_threads(), pending=pending, handled_while_blocked=before,
        handled=len(handled))
    sys.exit(0)
# The server sends its request now.
began = time.monotonic()
while "pid" not in seen and time.monotonic() - began < 10:
    time.sleep(0.005)
seen["child"] = json.loads(os.read(r, 4096)) if "pid" in seen else None
seen["child_status"] = reaped(seen["pid"], 10) if "pid" in seen else None
say(handler=seen.get("handler"), spawned=seen.get("spawned"), child=seen["child"], child_status=seen["child_status"], threads=settled_threads())

"""


@pytest.fixture
def child():
    with children(lambda *args: JsonChild(CHILD, *args, wall=WALL)) as start:
        yield start


def test_the_modules_threads_leave_process_signals_to_the_main_thread(zol_server, child):
    zol_server.must(cmd="gateway", script={})
    c = child(zol_server.port, zol_server.gateway_port, ",".join(SENT + RAISED))
    assert c.must_read() == {"ready": 1}
    tcp = min(zol_server.must(cmd="connections")["connections"])  # the TCP client's, made first
    zol_server.must(cmd="push", kind=1026, vid=91, conn=tcp, request={"CmdType": "rdo2", "CmdText": "Fork"})
    c.tell()
    out = c.must_read()

    threads = out["threads"]
    names = {name for name, _ in threads}
    assert {"io", "handler", "http pull"} <= names, threads
    for name, blocks in threads:
        assert blocks == SENT, (name, blocks)  # each sent signal blocked, none a thread raises
    # While it runs the handler, its thread takes them.
    assert out["handler"] == [], out

    # What a handler starts takes what is sent to it: a process spawned, a child forked.
    assert out["spawned"] == [], out
    assert out["child"] == [], out
    assert out["child_status"] == 0, out


def test_a_ctrl_c_the_main_thread_blocks_waits_for_it(zol_server, child):
    zol_server.must(cmd="gateway", script={})
    c = child(zol_server.port, zol_server.gateway_port, ",".join(SENT + RAISED))
    assert c.must_read() == {"ready": 1}
    c.tell("kill")
    out = c.must_read()
    assert {"io", "http pull"} <= {name for name, _ in out.pop("threads")}, out
    assert out == {"pending": True, "handled_while_blocked": 0, "handled": 1}, out


# The program blocks SIGTERM (left to its default action, which ends the process) and SIGINT (with
# a Python handler) before it makes its client, as one that defers them over a critical section,
# and logs the client in from a thread it started before that (so the thread the connection is
# made on has them open); both arrive while a handler of its client runs, and then a zlib-compressed
# reply comes, which is inflated off the reading thread. They wait until the main thread lets them in.
DEFERRING_CHILD = r"""
import os, signal, subprocess, sys, threading, time
import pyZOL
from json_child import parent, say

WATCHED = ["SIGINT", "SIGTERM", "SIGHUP", "SIGUSR1"]

def blocked(lines):
    for line in lines:
        if line.startswith("SigBlk:"):
            mask = int(line.split()[1], 16)
            return [s for s in WATCHED if mask >> (int(getattr(signal, s)) - 1) & 1]

handled = []
signal.signal(signal.SIGINT, lambda *a: handled.append("SIGINT"))
log_in, logged = threading.Event(), []
def logger():
    if log_in.wait(10):
        logged.append(c.login())
login_thread = threading.Thread(target=logger)
login_thread.start()
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})

running, release, seen = threading.Event(), threading.Event(), {}
def hold(*args):
    seen["handler"] = blocked(open("/proc/thread-self/status"))
    status = subprocess.run(["cat", "/proc/self/status"], capture_output=True, text=True).stdout
    seen["spawned"] = blocked(status.splitlines())
    running.set()
    release.wait(10)
    return 1

pyZOL.register_proc("Hold", hold)
target = sys.argv[1]
if target.startswith("http"):
    c = pyZOL.Client(target, "user", "pass", "", 0, "", "")
else:
    c = pyZOL.Client("user", "pass", "127.0.0.1", int(target))
log_in.set()
login_thread.join(20)  # gone before the signals come: it has them open
assert logged == [1], (logged, c.last_error())
parent()  # the server sends its request
assert running.wait(10)
os.kill(os.getpid(), signal.SIGTERM)
os.kill(os.getpid(), signal.SIGINT)
reply = c.exec("return 1;", timeout=10000).value()
for _ in range(30):
    time.sleep(0.01)  # bytecode runs between the sleeps: a handler tripped elsewhere would run
pending = sorted(s.name for s in signal.sigpending())
before = list(handled)
release.set()
signal.signal(signal.SIGTERM, lambda *a: handled.append("SIGTERM"))
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM, signal.SIGINT})
for _ in range(100):
    if len(handled) == 2:
        break
    time.sleep(0.01)
say(handler=seen["handler"], spawned=seen["spawned"], pending=pending, handled_while_blocked=before,
    handled=sorted(handled), reply=reply)
"""


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_a_signal_the_program_blocks_stays_blocked_while_a_handler_runs(zol_server, transport):
    if transport == "tcp":
        target = zol_server.port
    else:
        zol_server.must(cmd="gateway", script={})
        target = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    # The exec's reply, compressed: inflated by a job of the connection's reply queue on TCP.
    zol_server.script(replies={"513": {"data": "z" * 4096, "prop": 5}})
    with children(lambda: JsonChild(DEFERRING_CHILD, target, wall=WALL)) as start:
        c = start()
        assert c.must_read() == {"ready": 1}
        zol_server.must(cmd="push", kind=1026, vid=92, request={"CmdType": "rdo2", "CmdText": "Hold"})
        c.tell()
        out = c.read()
        assert out is not None, (c.p.poll(), c.lines[-5:])  # a SIGTERM a handler's thread took ends it
    # The handler, and what it spawns, block what the program blocked, and only that.
    assert out == {"handler": ["SIGINT", "SIGTERM"], "spawned": ["SIGINT", "SIGTERM"],
                   "pending": ["SIGINT", "SIGTERM"], "handled_while_blocked": [],
                   "handled": ["SIGINT", "SIGTERM"], "reply": "z" * 4096}, out
