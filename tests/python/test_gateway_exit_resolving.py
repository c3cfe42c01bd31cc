"""The end of a process whose gateway login's `begin` is still waiting for the gateway's host name
to be resolved, by a name server that never answers: a daemon thread's login at the end of the
script, a login given up by Ctrl-C (caught, or ending the script) and one given up by a logout.
The begin still out costs the exit its one bound and no more (the interpreter's exit hook and the
C exit handler do not each wait for it again), and the one line of the gateway sessions the exit
cut counts it as a session end not confirmed.

Each case runs in a child process of its own namespaces, with a wall on every step."""
import re
import signal

import pytest

from json_child import JsonChild
from own_names import own_namespace

pytestmark = pytest.mark.timeout(120)

# Long enough for today's 15 s exit to be measured rather than cut off.
WALL = 40
# What the exit waits at most for a gateway (zolclient::kGatewayExitBound).
EXIT_BOUND = 5.0
# Beyond the bound, stopping the transfers and finalising: well under a second when healthy, far
# from the 10 s of the bound taken twice more.
SLACK = 3.0
# The name server never answers within the child's life.
RESOLVER_WAIT = 30

CHILD = r"""
import atexit, os, signal, sys, threading
from json_child import say
from own_names import name_socket

silent = name_socket()
say(ready=1)
import pyZOL
# Runs first at exit (before the module's own hook): when the script has ended.
atexit.register(say, ending=1)
# Ctrl-C as an interactive Python has it, even where this run was started with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
road = sys.argv[1]
c = pyZOL.Client("http://zol-exit-name.invalid:8080/gw", "user", "pass", "", 0, "", "")

def asked():
    # The begin waits for the name once the name server hears of it.
    silent.settimeout(20)
    silent.recv(512)

if road == "daemon":
    threading.Thread(target=c.login, daemon=True).start()
    asked()
elif road == "logout":
    threading.Thread(target=lambda: (asked(), c.logout())).start()
    say(got=c.login(), last=c.last_error())
else:
    threading.Thread(target=lambda: (asked(), os.kill(os.getpid(), signal.SIGINT))).start()
    try:
        got = c.login()
    except KeyboardInterrupt:
        if road == "ctrl_c_exit":
            raise  # it ends the script
        got = "KeyboardInterrupt"
    say(got=got, last=c.last_error())
"""


@pytest.mark.parametrize("road, said, status", [
    ("daemon", None, 0),
    ("ctrl_c", {"got": "KeyboardInterrupt", "last": [-1, "login interrupted."]}, 0),
    ("ctrl_c_exit", None, -signal.SIGINT),
    ("logout", {"got": 0, "last": [-1, "login cancelled by logout."]}, 0),
])
def test_a_begin_resolving_the_gateways_name_costs_the_exit_its_bound_once(tmp_path, road, said, status):
    try:
        c = JsonChild(CHILD, road, wall=WALL, prefix=own_namespace(tmp_path, RESOLVER_WAIT))
    except FileNotFoundError:
        pytest.skip("no unshare to give the test a name server of its own")
    try:
        if c.read() != {"ready": 1}:
            c.p.wait(WALL)
            pytest.skip("no namespace for a name server of the test's own: " + c.p.stderr.read().decode()[-500:])
        if said is not None:
            assert c.must_read() == said
        assert c.must_read() == {"ending": 1}
        took = c.wait_end()
        figures = {"exit": round(took, 2), "status": c.p.returncode}
        assert c.p.returncode == status, (figures, b"\n".join(c.lines)[-2000:])
        # The begin is never answered: the exit waited its whole bound for it, once.
        assert EXIT_BOUND - 1.0 < took < EXIT_BOUND + SLACK, (figures, c.lines)
        cut = [line for line in c.lines if b"cut at exit" in line]
        assert len(cut) == 1, (figures, c.lines)
        numbers = re.search(rb"(\d+) answers to server requests and (\d+) session ends", cut[0])
        assert numbers and (int(numbers.group(1)), int(numbers.group(2))) == (0, 1), (figures, cut)
        assert not [line for line in c.lines if b"dropped" in line and b"cut at exit" not in line], c.lines
    finally:
        c.close()
