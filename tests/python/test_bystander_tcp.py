"""One client meets a hostile or slow server over TCP while a healthy bystander client of the
same process, on a server of its own, times its own execs and serves its own server requests:
a handler that blocks or never returns, a flood of server requests, a large or zlib-bomb
server request, a zlib reply that inflates to a large one, a server that stops reading. The bystander's worst wait stays under 0.5 s (0.25 s
where the fault is a large inflate, 1 s beside a plain frame of 256 MiB),
the client's own calls end within their bounds, and memory stays within the stated queue
bounds. Each case runs in a child process with a wall limit and reports one JSON line."""
import json
import os
import signal
import subprocess
import sys

import pytest

pytestmark = pytest.mark.timeout(180)

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_DIR = os.path.join(os.path.dirname(HERE), "server")

# Seconds. On a busy 2-core machine the scheduler alone has kept the bystander waiting 0.10-0.12 s
# (beside the test command's own sanitizer build and other work); each fault these tests catch
# keeps it waiting seconds: a handler or a write on the thread every client shares for as long as
# it blocks (15 s for a stalled write), a zlib bomb inflated there 2.26 s, 256 MiB inflated there
# over a second.
BYSTANDER_BOUND = 0.5
# Where the fault is 256 MiB of zeros inflated on the shared thread (about 0.56 s on a quiet
# machine, at the 2.26 s a 1 GiB bomb took there; seconds on a busy one), the bound stays below it.
INFLATE_BOUND = 0.25

PRELUDE = r"""
import gc, json, os, sys, threading, time
sys.path[:0] = [%(here)r, %(server)r]
import pyZOL
from bystander import Bystander
from harness import LoopbackServer

def rss_mib(field="VmRSS"):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0

def request(cmd_text, cmd_type="rdo2"):
    return {"CmdType": cmd_type, "CmdText": cmd_text}

hostile, healthy = LoopbackServer(), LoopbackServer()
by = Bystander(healthy.port)
# The bystander serves server requests of its own too: a catch-all callback of its client.
by.client.set_callback(lambda name, params: 7)
c = pyZOL.Client("user", "pass", "127.0.0.1", hostile.port)
assert c.login() == 1, c.last_error()
entered, release = threading.Event(), threading.Event()
def block(*args):
    entered.set()
    release.wait()
    return 1
pyZOL.register_proc("Block", block)
out = {}

def bystander_served(n=5, vid=900):
    # Server requests of the bystander's own server, each answered within this bound.
    worst = 0.0
    for i in range(n):
        began = time.monotonic()
        healthy.must(cmd="push", kind=1026, vid=vid + i, request=request("Ping"))
        waited = healthy.control(cmd="wait", kind=1026, vid=vid + i)  # the server waits up to 5 s
        worst = max(worst, time.monotonic() - began if waited.get("ok") else 99.0)
    return worst

def finish():
    out["bystander"] = by.stop()
    print("REPORT " + json.dumps(out), flush=True)
    hostile.stop()
    healthy.stop()
    os._exit(0)
""" % {"here": HERE, "server": SERVER_DIR}


def run_child(body, wall):
    """The child's report, or a failure that says what it printed before its wall limit."""
    # A session of its own: the servers it starts go with it.
    p = subprocess.Popen([sys.executable, "-c", PRELUDE + body], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    try:
        stdout, stderr = p.communicate(timeout=wall)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        stdout, stderr = p.communicate()
        pytest.fail("the child did not end within %s s\n%s\n%s" % (wall, stdout[-2000:], stderr[-3000:]))
    lines = [l for l in stdout.splitlines() if l.startswith("REPORT ")]
    assert lines, "no report (exit %s)\n%s\n%s" % (p.returncode, stdout[-2000:], stderr[-3000:])
    report = json.loads(lines[-1][len("REPORT "):])
    print(report)
    return report


def assert_bystander_fine(report, bound=BYSTANDER_BOUND):
    b = report["bystander"]
    assert b["errors"] == []
    assert b["count"] > 0
    assert b["worst"] < bound, b


def test_a_blocked_handler_delays_no_other_client():
    report = run_child(r"""
hostile.must(cmd="push", kind=1026, vid=1, request=request("Block"))
assert entered.wait(10)
by.start()
out["served"] = bystander_served()
# The blocked client's own requests are answered too: its replies are read on the "io" thread.
r = c.exec("return 1;", timeout=10000)
out["own_exec"] = r.error()
release.set()
out["answered"] = hostile.control(cmd="wait", kind=1026, vid=1).get("ok")
finish()
""", wall=60)
    assert report["served"] < 1.0
    assert report["own_exec"] == 0
    assert report["answered"]
    assert_bystander_fine(report)


@pytest.mark.parametrize("how", ["logout", "del"])
@pytest.mark.parametrize("handler", ["running", "never_returns"])
def test_release_never_waits_for_a_running_handler(how, handler):
    report = run_child(r"""
how, handler = %r, %r
hostile.must(cmd="push", kind=1026, vid=1, request=request("Block"))
assert entered.wait(10)
by.start()
began = time.monotonic()
if how == "logout":
    out["result"] = c.logout()
else:
    del c
    gc.collect()
out["release"] = time.monotonic() - began
if handler == "running":
    # The handler ends after its client let go of it: nothing breaks, the bystander goes on.
    release.set()
    time.sleep(0.2)
out["served"] = bystander_served()
finish()
""" % (how, handler), wall=60)
    assert report["release"] < 1.0
    assert report["served"] < 1.0
    assert_bystander_fine(report)


def test_a_flood_of_server_requests_stays_within_the_queue_bound():
    count, size = 1000, 256 * 1024  # 250 MiB pushed while the handler is blocked
    report = run_child(r"""
count, size = %d, %d
served = []
pyZOL.register_proc("RunningData", lambda text, data: served.append(len(data)))
hostile.must(cmd="push", kind=1026, vid=1, request=request("Block"))
assert entered.wait(10)
by.start()
before = rss_mib()
hostile.control(timeout=60, cmd="flood", kind=1026, count=count, size=size, pace=4)
# Its reply comes behind every frame of the flood: once it is here, all of them were read.
r = c.exec("return 1;", timeout=60000)
out["exec"] = r.error()
out["growth_mib"] = rss_mib() - before
out["bystander_during"] = by.report()
release.set()
deadline = time.monotonic() + 30
last = -1
while time.monotonic() < deadline and last != len(served):
    last = len(served)
    time.sleep(0.5)
# Nothing else is lost: a request after the flood is served and answered. Its client's handlers run
# in order: once it is answered, every request of the flood that was queued has been served.
hostile.must(cmd="push", kind=1026, vid=2, request=request("Block"))
out["later_answered"] = hostile.control(cmd="wait", kind=1026, vid=2).get("ok")
out["served"] = len(served)
finish()
""" % (count, size), wall=120)
    assert report["exec"] == 0
    # At most the bound (64 MiB) of waiting requests, with room for the allocator and the rest.
    assert report["growth_mib"] < 64 + 48, report
    assert 200 <= report["served"] < 300, report
    assert report["later_answered"]
    assert_bystander_fine(report)


# While a large frame crosses the loopback plainly, the server's writes and the reader's copies
# keep both cores of a 2-core machine busy, and the bystander's round trip waits for the
# scheduler: 15-112 ms seen beside a build, up to 0.41 s with the sanitizer build and other work.
# A stall lasts the frame's whole handling instead, which grows with the frame: 1.0-1.1 s for
# 128 MiB on such a machine when it was read on the thread every client shares, so 256 MiB puts
# it past 2 s, twice a bound of 1 s (0.23 s seen there for 384 MiB with both CPUs also busy).
@pytest.mark.parametrize("prop,size,bound", [(5, 128 << 20, BYSTANDER_BOUND), (0, 256 << 20, 1.0)],
                         ids=["zlib_bomb", "plain_large"])
def test_a_large_server_request_stalls_no_other_client(prop, size, bound):
    report = run_child(r"""
prop, size = %d, %d
by.start()
time.sleep(0.3)
began = time.monotonic()
# The server takes seconds to build the frame (the bystander is timed throughout).
assert hostile.control(timeout=120, cmd="flood", kind=1026, count=1, size=size, prop=prop)["ok"]
# The next exec of the same client waits only for the frame to be read.
r = c.exec("return 1;", timeout=60000)
out["exec"] = r.error()
out["next_exec"] = time.monotonic() - began
time.sleep(1.0)
out["peak_mib"] = rss_mib("VmHWM")
finish()
""" % (prop, size), wall=170)
    assert report["exec"] == 0
    assert_bystander_fine(report, bound)


def test_a_large_zlib_reply_stalls_no_other_client_and_keeps_its_order():
    size = 256 << 20  # zeros: some 256 KB on the wire
    report = run_child(r"""
size = %d
# Three execs in flight; their replies leave together once all three came, the last first: the
# big zlib reply, then at once the two plain ones (sent plain: prop 0) behind it on the same
# connection, which arrive while the big one inflates.
hostile.script(replies={"513": [{"data": 1, "hold": 3, "prop": 0}, {"data": 2, "hold": 3, "prop": 0},
                                {"zeros": size, "hold": 3},
                                {"data": 7}]})
by.start()
# Awaited: the awaits end one by one on the loop in the order their replies were delivered, so
# the order they end in is the client's, whatever the scheduler does.
import asyncio
order, results = [], {}
async def main():
    async def one(name, awaitable):
        results[name] = await awaitable
        order.append(name)
    tasks = []
    for i, name in enumerate(["plain1", "plain2", "big"]):
        tasks.append(asyncio.ensure_future(one(name, c.async_exec(name, timeout=120000))))
        await asyncio.sleep(0)  # it waits before its reply can come
        deadline = time.monotonic() + 10
        while hostile.control(cmd="inflight")["now"] < i + 1 and time.monotonic() < deadline:
            time.sleep(0.01)
    await asyncio.wait_for(asyncio.gather(*tasks), 150)
asyncio.run(main())
# Timed while the replies came; what follows holds the GIL for the big value, not the io thread.
by.stop()
out["errors"] = {k: r.error() for k, r in results.items()}
out["plain"] = [results[k].value() for k in ("plain1", "plain2")]
out["order"] = order
v = results.pop("big").value()
out["big_ok"] = isinstance(v, bytes) and len(v) == size and v.count(0) == size
del v
out["next"] = c.exec("next", timeout=60000).value()
finish()
""" % size, wall=170)
    assert report["errors"] == {"plain1": 0, "plain2": 0, "big": 0}, report
    assert report["plain"] == [1, 2]
    assert report["big_ok"]
    # Delivered in the order they came (the last first): neither plain reply overtook the big one.
    assert report["order"] == ["big", "plain2", "plain1"], report
    assert report["next"] == 7
    assert_bystander_fine(report, INFLATE_BOUND)


def test_replies_beyond_the_reply_queue_bound_end_the_connection():
    size, count = 256 << 20, 96  # 96 MiB of plain replies behind the big one, past the 64 MiB bound
    report = run_child(r"""
size, count = %d, %d
# The plain replies are written in the same turn right behind the big one, before it can inflate.
hostile.script(replies={"513": [{"data": 7, "delay": 30}, {"zeros": size, "trail": {"count": count, "size": 1 << 20}},
                                {"data": 8}]})
by.start()
done = {}
def run(name, timeout):
    began = time.monotonic()
    r = c.exec(name, timeout=timeout)
    done[name] = (time.monotonic() - began, r.error())
# Its answer waits 30 s: only the end of the connection ends it sooner.
held = threading.Thread(target=run, args=("held", 60000))
held.start()
assert hostile.control(cmd="wait", kind=513, count=1)["ok"]
big = threading.Thread(target=run, args=("big", 120000))
big.start()
assert hostile.control(cmd="wait", kind=513, count=2)["ok"]
big.join(150)
held.join(60)
by.stop()
out["done"] = done
finish()
""" % (size, count), wall=170)
    # The replies received before the end are delivered; the one still waiting ends as lost, at once.
    assert report["done"]["big"][1] == 0, report
    waited, error = report["done"]["held"]
    assert error == 1, report
    assert waited < 25, report
    assert_bystander_fine(report, INFLATE_BOUND)


def test_a_server_that_stops_reading_holds_no_unsent_bytes():
    report = run_child(r"""
by.start()
hostile.must(cmd="fault", action="stop_reading")
payload = os.urandom(20 << 20)  # zlib cannot shrink it: sent whole
before = rss_mib()
# One after another, each timing out with its frame queued. The first fills the socket and
# stays in the write; frames kept after their time-out would fill the 64 MiB queue by the fifth,
# which would be refused. Six, each with zlib tried on it (about 1.3 s on a busy 2-core
# machine), end far within the 15 s the write may stall before the connection ends.
began = time.monotonic()
results = [c.upload(0x100, "k" + str(i), payload, timeout=300) for i in range(6)]
out["uploads_seconds"] = time.monotonic() - began
out["uploads"] = sorted(set(r[0] for r in results))
gc.collect()
out["growth_mib"] = rss_mib() - before
# The write stuck behind a server that reads nothing ends the connection, and what waits on it
# ends with the lost-connection error.
began = time.monotonic()
r = c.exec("return 1;", timeout=60000)
out["exec"] = [r.error(), time.monotonic() - began]
out["closed"] = c.is_closed()
finish()
""", wall=120)
    assert report["uploads"] == [-3]
    # One upload may be in flight, and the socket's buffers hold a few MiB: never all six.
    assert report["growth_mib"] < 100, report
    error, waited = report["exec"]
    assert error == 1
    assert waited < 15 + 5
    assert report["closed"]
    assert_bystander_fine(report)
