"""Signals sent to the process belong to Python's main thread: every thread the module starts for
itself ("io", the server-request handlers, the gateway's transfers) blocks them, so the kernel
never hands a Ctrl-C to a thread where Python's handler would only set a flag that a loop asleep in
its selector never reads. A child forked on one of those threads gets them back. Read from the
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
import json, os, signal, sys, threading, time
import pyZOL
from json_child import parent, reaped, say

WATCHED = sys.argv[3].split(",")

def blocked(path):
    # The watched signals the thread whose status this is blocks.
    for line in open(path):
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

r, w = os.pipe()
seen = {}

def forker(*args):
    seen["handler"] = blocked("/proc/thread-self/status")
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
parent()  # the server sends its request now
began = time.monotonic()
while "pid" not in seen and time.monotonic() - began < 10:
    time.sleep(0.005)
seen["child"] = json.loads(os.read(r, 4096)) if "pid" in seen else None
seen["child_status"] = reaped(seen["pid"], 10) if "pid" in seen else None
say(handler=seen.get("handler"), child=seen["child"], child_status=seen["child_status"], threads=own_threads())

# With Ctrl-C blocked on the main thread, one sent to the process waits there (no thread of the
# module takes it instead), and reaches Python once the main thread lets it in.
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
say(pending=pending, handled_while_blocked=before, handled=len(handled))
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
    assert out["handler"] == SENT, out

    # The child forked on a handler thread: its only thread takes what is sent to it.
    assert out["child"] == [], out
    assert out["child_status"] == 0, out

    assert c.must_read() == {"pending": True, "handled_while_blocked": 0, "handled": 1}
