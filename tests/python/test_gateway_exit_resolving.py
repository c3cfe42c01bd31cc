"""The end of a process whose gateway login's `begin` is still waiting for the gateway's host name
to be resolved, by a name server that never answers: a daemon thread's login at the end of the
script, a login given up by Ctrl-C (caught, or ending the script) and one given up by a logout;
an `AsyncClient.login` in a task on a daemon thread's event loop, and an `async_login` in a task
under `asyncio.run` that Ctrl-C ends (caught, or ending the script); a `Batch` logging in its
client by itself, on a daemon thread, or given up by Ctrl-C with its client then dropped; and a
child forked from a daemon thread while the exit waits for the begin, which logs in to a gateway
it reaches and ends with its own status. The begin still out costs the exit its one bound and no
more (the interpreter's exit hook and the C exit handler do not each wait for it again), and the
one line of the gateway sessions the exit cut counts it as a session end not confirmed, once.

Each case runs in a child process of its own namespaces, with a wall on every step."""
import re
import signal
import time

import pytest

from json_child import JsonChild
from own_names import own_namespace

pytestmark = pytest.mark.timeout(120)

# Long enough for today's 15 s exit to be measured rather than cut off.
WALL = 40
# What the exit waits at most for a gateway (zolclient::kExitBound).
EXIT_BOUND = 5.0
# Beyond the bound, stopping the transfers and finalising: well under a second when healthy, far
# from the 10 s of the bound taken twice more.
SLACK = 3.0
# The name server never answers within the child's life.
RESOLVER_WAIT = 30
INTERRUPTED = [-1, "login interrupted."]
ENDING = {"ending": 1}
# Said once the module's exit hook has returned: the threads named "http begin" at the script's end
# (the begin's own, and the name's resolver it started) and then. The begin's own has ended: the exit
# left the name to its resolver (a begin taken off its transfer would wait for the name server,
# holding the exit a second more, the time the stop waits for the transfers' threads).
THREADS = {"begin_threads": None}

CHILD = r"""
import atexit, os, signal, sys, threading, time
import json_child
from json_child import reaped, say
from own_names import name_socket

silent = name_socket()
road = sys.argv[1]
me = os.getpid()
say(ready=1)
if road == "fork":
    # The forked child's gateway: a loopback server in this namespace, reached by its address.
    sys.path.insert(0, os.path.join(json_child.HERE, "..", "server"))
    from harness import LoopbackServer
    server = LoopbackServer()
    forked = []

    def reap():
        # Registered before the module's exit hook: runs once it has ended.
        if os.getpid() != me or not forked:
            return
        status = reaped(forked[0], 20)
        requests = server.must(cmd="gateway_log")["requests"]
        server.stop()
        issued = [r["issued"] for r in requests if r["path"] == "/gw/begin" and "issued" in r]
        ended = [r["token"] for r in requests if r["path"] == "/gw/end"]
        say(child_status=status, issued=len(issued), ended=ended == issued)

    atexit.register(reap)
at_end = []

def after_the_hook():
    # Registered before the module's exit hook: runs once it has ended. The begin's own thread,
    # counted out, may still be on its way out on a busy machine: waited for, up to far longer than
    # that takes and far shorter than a begin held by its name server (the resolver's 30 s).
    if os.getpid() == me:
        deadline = time.monotonic() + 3
        while json_child.threads_named("http begin") >= at_end[0] and time.monotonic() < deadline:
            time.sleep(0.01)
        say(begin_threads=[at_end[0], json_child.threads_named("http begin")])

atexit.register(after_the_hook)
import pyZOL
ending = threading.Event()

def end_of_script():
    # Runs first at exit (before the module's own hook): when the script has ended.
    if os.getpid() == me:
        at_end.append(json_child.threads_named("http begin"))
        ending.set()
        say(ending=1)

atexit.register(end_of_script)
# Ctrl-C as an interactive Python has it, even where this run was started with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
URL = "http://zol-exit-name.invalid:8080/gw"
c = pyZOL.Client(URL, "user", "pass", "", 0, "", "")

def asked():
    # The begin waits for the name once the name server hears of it.
    silent.settimeout(20)
    silent.recv(512)

def interrupt_once_asked():
    threading.Thread(target=lambda: (asked(), os.kill(me, signal.SIGINT))).start()

def interrupted(login):
    # The login, given up by Ctrl-C: caught, or ending the script.
    interrupt_once_asked()
    try:
        return login()
    except KeyboardInterrupt:
        if road.endswith("_exit"):
            raise
        return "KeyboardInterrupt"

async def in_a_task(login):
    import asyncio
    return await asyncio.create_task(login())

if road == "daemon":
    threading.Thread(target=c.login, daemon=True).start()
    asked()
elif road == "logout":
    threading.Thread(target=lambda: (asked(), c.logout())).start()
    say(got=c.login(), last=c.last_error())
elif road.startswith("ctrl_c"):
    say(got=interrupted(c.login), last=c.last_error())
elif road == "asyncio_daemon":
    import asyncio
    a = pyZOL.AsyncClient(URL, "user", "pass", "", 0, "", "")
    threading.Thread(target=asyncio.run, args=(in_a_task(a.login),), daemon=True).start()
    asked()
elif road.startswith("asyncio_ctrl_c"):
    import asyncio
    say(got=interrupted(lambda: asyncio.run(in_a_task(c.async_login))), last=c.last_error())
elif road == "batch_daemon":
    # The Batch logs its client in by itself, on the thread that gives it the request.
    b = pyZOL.Batch()
    threading.Thread(target=b.exec, args=(c, "return 1;"), daemon=True).start()
    asked()
elif road == "batch_ctrl_c":
    b = pyZOL.Batch()
    say(got=interrupted(lambda: b.exec(c, "return 1;")), last=c.last_error())
    del b, c  # the Batch and its client go while the begin is still out
elif road == "fork":
    def fork():
        ending.wait()
        time.sleep(0.5)  # the exit's hook waits for the begin
        pid = os.fork()
        if pid == 0:
            try:
                g = pyZOL.Client("http://127.0.0.1:%d/gw" % server.gateway_port, "user", "pass", "", 0, "", "")
                say(in_child=g.login(), last=g.last_error())
                # g still logged in: the child's own exit ends its session.
                atexit._run_exitfuncs()
            except BaseException as e:
                say(in_child=repr(e))
                os._exit(1)
            os._exit(7)
        forked.append(pid)
    threading.Thread(target=c.login, daemon=True).start()
    threading.Thread(target=fork, daemon=True).start()
    asked()
"""

# The road, what the child says (ending: when its script has ended), and its status.
ROADS = [
    ("daemon", [ENDING, THREADS], 0),
    ("ctrl_c", [{"got": "KeyboardInterrupt", "last": INTERRUPTED}, ENDING, THREADS], 0),
    ("ctrl_c_exit", [ENDING, THREADS], -signal.SIGINT),
    ("logout", [{"got": 0, "last": [-1, "login cancelled by logout."]}, ENDING, THREADS], 0),
    ("asyncio_daemon", [ENDING, THREADS], 0),
    ("asyncio_ctrl_c", [{"got": "KeyboardInterrupt", "last": INTERRUPTED}, ENDING, THREADS], 0),
    ("asyncio_ctrl_c_exit", [ENDING, THREADS], -signal.SIGINT),
    ("batch_daemon", [ENDING, THREADS], 0),
    ("batch_ctrl_c", [{"got": "KeyboardInterrupt", "last": INTERRUPTED}, ENDING, THREADS], 0),
    # The forked child logs in (half a second after the script's end, well before the exit's bound),
    # its own exit ends its session (its /end for the one token issued), and it ends with its own
    # status.
    ("fork", [ENDING, {"in_child": 1, "last": [0, ""]}, THREADS, {"child_status": 7, "issued": 1, "ended": True}],
     0),
]


@pytest.mark.parametrize("road, said, status", ROADS, ids=[r[0] for r in ROADS])
def test_a_begin_resolving_the_gateways_name_costs_the_exit_its_bound_once(tmp_path, road, said, status):
    try:
        c = JsonChild(CHILD, road, wall=WALL, prefix=own_namespace(tmp_path, RESOLVER_WAIT))
    except FileNotFoundError:
        pytest.skip("no unshare to give the test a name server of its own")
    try:
        if c.read() != {"ready": 1}:
            c.p.wait(WALL)
            pytest.skip("no namespace for a name server of the test's own: " + c.p.stderr.read().decode()[-500:])
        threads = None
        for line in said:
            got = c.must_read()
            if line == THREADS:
                assert list(got) == list(THREADS), (road, c.lines[-20:])
                threads = got["begin_threads"]
                continue
            assert got == line, (road, c.lines[-20:])
            if line == ENDING:
                ended = time.monotonic()
        # From the end of the script (a forked child's lines come after it).
        took = (time.monotonic() - ended) + c.wait_end()
        figures = {"exit": round(took, 2), "status": c.p.returncode}
        assert c.p.returncode == status, (figures, b"\n".join(c.lines)[-2000:])
        # One thread fewer: the begin's own ended with its transfer, its resolver left waiting.
        at_end, after = threads
        assert at_end >= 1 and after == at_end - 1, (figures, threads)
        # The begin is never answered: the exit waited its whole bound for it, once.
        assert EXIT_BOUND - 1.0 < took < EXIT_BOUND + SLACK, (figures, c.lines)
        cut = [line for line in c.lines if b"cut at exit" in line]
        assert len(cut) == 1, (figures, c.lines)
        numbers = re.search(rb"(\d+) answers to server requests and (\d+) session ends", cut[0])
        assert numbers and (int(numbers.group(1)), int(numbers.group(2))) == (0, 1), (figures, cut)
        assert not [line for line in c.lines if b"dropped" in line and b"cut at exit" not in line], c.lines
    finally:
        c.close()
