"""A child made by os.fork() after a Client exists (logged in, or merely constructed), on TCP and
through the gateway: the child ends at once with its own status (sys.exit and the end of the
script); a new Client made there logs in and runs requests; the client it inherited refuses every
request at once, says why, and neither its requests nor its drop reach the parent's connection; the
parent's client works once the child has ended. Also a fork-based multiprocessing pool whose
workers run requests while the parent holds a client made at module level, and Ctrl-C in a child
forked from a thread other than the main one. The child's copies of the parent's sockets are
closed at the fork (a file it opens under such a number survives the inherited client's drop);
requests in flight at the fork (blocking, awaited, in a Batch) end there at once; a child forked
inside a handler ends with its own status, and one forked while the handler's answer is built ends
without answering (the parent answers once); a child counts its own given-up logins winding down.

Each fork happens in a driver process of its own (a hang kills only that), which reaps its child
with a wall limit and reports what it saw as one JSON line; the child reports through a pipe."""
import json
import subprocess
import sys
import time

import pytest
import zolwire as zw

from json_child import JsonChild, child_env, children
from test_async_cancel import with_own_name_server

pytestmark = pytest.mark.timeout(240)

# Wall limit of one forked child, and of one driver (which may wait for a child that long).
WALL = 40
# What a child's exit may take beyond a control child's, forked from the same driver before any
# client existed: a healthy exit costs what the control's does (a tenth of a second); the fault
# never ends, or waits 5 s for gateway threads that are not there.
EXIT_SLACK = 2.5
# What a refused request or a drop of the inherited client may take: a healthy one takes
# milliseconds, the fault its whole time-out (REQUEST_MS) or for ever.
AT_ONCE = 1.5
REQUEST_MS = 15000

DRIVER = r"""
import asyncio, gc, json, os, socket, sys, time
# Without pandas, whose teardown costs about a second, an exit costs what the module's does.
sys.modules["pandas"] = None
import pyZOL
from json_child import sockets_to

target, scenario, logged, WALL = sys.argv[1], sys.argv[2], sys.argv[3] == "1", float(sys.argv[4])
REQUEST_MS = %(request_ms)d

def make():
    if target.startswith("http"):
        return pyZOL.Client(target, "user", "pass", "", 0, "", "")
    return pyZOL.Client("user", "pass", "127.0.0.1", int(target))

def reap(pid):
    began = time.monotonic()
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status), time.monotonic() - began
        if time.monotonic() - began > WALL:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return None, time.monotonic() - began
        time.sleep(0.005)

def timed(f):
    began = time.monotonic()
    try:
        out = f()
    except BaseException as e:  # a refusal or Ctrl-C is reported, not hidden
        out = "raised %%s: %%s" %% (type(e).__name__, e)
    return time.monotonic() - began, out

def outcome(r):
    if isinstance(r, pyZOL.VqResultValue):
        return [r.error(), r.message()]
    if isinstance(r, list) and r and isinstance(r[0], pyZOL.VqResultValue):
        return [outcome(x) for x in r]
    return repr(r)

def batch(c):
    b = pyZOL.Batch(2)
    added = b.exec(c, "return 1;")
    return [added[0], added[1] if isinstance(added[1], str) else outcome(list(b))]

async def in_loop(c):
    out = []
    for name, aw in (("async_exec", lambda: c.async_exec("return 1;", timeout=REQUEST_MS)),
                     ("async_call", lambda: c.async_call("f", 1, timeout=REQUEST_MS)),
                     ("async_admin", lambda: c.async_admin("who")),
                     ("async_upload", lambda: c.async_upload(5, "k", 1, timeout=REQUEST_MS)),
                     ("async_login", lambda: c.async_login())):
        began = time.monotonic()
        try:
            r = await asyncio.wait_for(aw(), WALL)
        except Exception as e:
            r = "raised %%s: %%s" %% (type(e).__name__, e)
        out.append([name, time.monotonic() - began, outcome(r)])
    return out


def still_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False

report = {}
is_child = False
if scenario == "exit":
    pid = os.fork()
    if pid == 0:
        sys.exit(5)
    report["control"] = reap(pid)

parent = make()
if logged and parent.login() != 1:
    raise SystemExit("no login: %%r" %% (parent.last_error(),))

if scenario == "pool":
    import multiprocessing
    worker = None
    def init():
        global worker
        worker = make()
    def work(i):
        r = worker.exec("return %%d;" %% i, timeout=REQUEST_MS)
        return [r.error(), worker.is_logined()]
    began = time.monotonic()
    with multiprocessing.get_context("fork").Pool(2, initializer=init) as pool:
        report["results"] = pool.map_async(work, range(6)).get(WALL)
        pool.close()
        pool.join()
    report["pool_s"] = time.monotonic() - began
else:
    r, w = os.pipe()
    seen = {}
    if scenario == "reuse":
        port = int(target.split(":")[-1].split("/")[0])  # the server's, or the gateway's
        report["parent_fds"] = parents_fds = sockets_to(port)
    elif scenario == "inflight":
        # Held by the server: in flight at the fork, and never answered in the child.
        b = pyZOL.Batch(2)
        report["added"] = b.exec(parent, "return 1;", key="k1")[0]
        aw = parent.async_exec("return 1;", timeout=0)
    report["forked_at"] = time.time()
    if scenario == "blocking":
        # Forked by a signal handler while the main thread waits for a reply the server holds: the
        # child goes on waiting where the parent waited; the parent gives its wait up.
        import signal
        forked = []
        def fork_in_wait(*args):
            pid = os.fork()
            if pid == 0:
                forked.append(0)
                seen["forked_at"] = time.monotonic()
                return
            forked.append(pid)
            raise InterruptedError("the parent stops waiting")
        signal.signal(signal.SIGALRM, fork_in_wait)
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        try:
            got = outcome(parent.exec("return 1;", timeout=0))
        except InterruptedError:
            got = None
        if forked and forked[0] == 0:
            seen["exec"] = [time.monotonic() - seen.pop("forked_at"), got]
        pid = forked[0] if forked else os.getpid()
    elif scenario == "interrupt":
        # Forked from a thread other than the main one: in the child that thread is the main one,
        # where Ctrl-C ends a blocking call. The child ends with that thread (os._exit).
        import signal, threading
        def fork_here():
            pid = os.fork()
            if pid:
                forked.append(pid)
                return
            signal.signal(signal.SIGINT, signal.default_int_handler)
            seen = {}
            fresh = make()
            seen["login"] = fresh.login()
            signal.signal(signal.SIGALRM, lambda *a: os.kill(os.getpid(), signal.SIGINT))
            signal.setitimer(signal.ITIMER_REAL, 0.5)
            seen["exec"] = timed(lambda: outcome(fresh.exec("slow", timeout=REQUEST_MS)))
            os.write(w, json.dumps(seen).encode())
            os._exit(0)
        forked = []
        t = threading.Thread(target=fork_here)
        t.start()
        t.join()
        pid = forked[0]
    else:
        pid = os.fork()
    is_child = pid == 0
    if is_child:
        os.close(r)
        if scenario == "reuse":
            # The parent's socket, as the child finds it at once, then a child that closes what it
            # inherited and opens a file of its own: /dev/null takes the socket's number. Dropping
            # the inherited client must leave that file alone.
            seen["copies"] = sockets_to(port)
            null = os.open(os.devnull, os.O_WRONLY)
            for fd in parents_fds:
                if fd != null:
                    os.dup2(null, fd)
            if null not in parents_fds:
                os.close(null)
            parent.logout()
            parent = None  # the last reference
            gc.collect()
            seen["open_after_drop"] = [still_open(fd) for fd in parents_fds]
        elif scenario == "inflight":
            seen["batch"] = timed(lambda: [outcome(x) + [x.key()] for x in b])
            async def awaited():
                return await aw
            seen["await"] = timed(lambda: outcome(asyncio.run(awaited())))
        elif scenario == "new":
            fresh = make()
            seen["login"] = timed(fresh.login)
            seen["exec"] = timed(lambda: outcome(fresh.exec("return 1;", timeout=REQUEST_MS)))
            seen["call"] = timed(lambda: outcome(fresh.call("f", 1, timeout=REQUEST_MS)))
            async def in_loop_fresh():
                other = make()
                began = time.monotonic()
                logined = await asyncio.wait_for(other.async_login(), WALL)
                r = await asyncio.wait_for(other.async_exec("return 1;", timeout=REQUEST_MS), WALL)
                return time.monotonic() - began, [logined, outcome(r)]
            seen["async"] = timed(lambda: asyncio.run(in_loop_fresh()))[1]
        elif scenario == "inherited":
            c = parent
            forms = [("exec", lambda: outcome(c.exec("return 1;", timeout=REQUEST_MS))),
                     ("call", lambda: outcome(c.call("f", 1, timeout=REQUEST_MS))),
                     ("query", lambda: outcome(c.query("SH600000", "日线", 1.0, 2.0, timeout=REQUEST_MS))),
                     ("admin", lambda: c.admin("who")),
                     ("upload", lambda: outcome(c.upload(5, "k", 1, timeout=REQUEST_MS))),
                     ("download", lambda: outcome(c.download(5, "k", timeout=REQUEST_MS))),
                     ("list_bgrun", lambda: outcome(c.list_bgrun())),
                     ("batch", lambda: batch(c)),
                     ("login", c.login)]
            seen["forms"] = [[name] + list(timed(f)) for name, f in forms]
            seen["forms"] += asyncio.run(in_loop(c))
            seen["last_error"] = c.last_error()
            seen["is_logined"] = c.is_logined()
            seen["logout"] = timed(c.logout)
            del c, forms
            began = time.monotonic()
            parent = None  # the last reference
            seen["drop"] = time.monotonic() - began
            gc.collect()
        os.write(w, json.dumps(seen).encode())
        os.close(w)
        if sys.argv[5] == "sys.exit":
            sys.exit(7)
    else:
        os.close(w)
        report["child"] = reap(pid)
        report["child_ended_at"] = time.time()
        got = b""
        while True:
            chunk = os.read(r, 1 << 16)
            if not chunk:
                break
            got += chunk
        report["seen"] = json.loads(got) if got else None

if not is_child:
    if scenario != "interrupt":  # its server answers no exec
        report["parent_after"] = timed(lambda: outcome(parent.exec("return 1;", timeout=REQUEST_MS)))
    print("REPORT " + json.dumps(report), flush=True)
""" % {"request_ms": REQUEST_MS}


def target(server, transport):
    server.must(cmd="gateway", script={})
    if transport == "gateway":
        return "http://127.0.0.1:%d/gw" % server.gateway_port
    return str(server.port)


def drive(server, transport, scenario, logged=True, how="end"):
    """The driver's report; its own wall limit covers a child that it could not reap."""
    p = subprocess.run([sys.executable, "-c", DRIVER, target(server, transport), scenario, "1" if logged else "0",
                        str(WALL), how], capture_output=True, timeout=WALL * 3, env=child_env())
    assert p.returncode == 0, p.stderr.decode(errors="replace")[-3000:]
    lines = [l for l in p.stdout.decode().splitlines() if l.startswith("REPORT ")]
    assert lines, p.stdout.decode(errors="replace")[-3000:]
    return json.loads(lines[-1][len("REPORT "):])


def parent_works(report):
    seconds, outcome = report["parent_after"]
    assert outcome == [0, ""], outcome


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
@pytest.mark.parametrize("logged", [True, False], ids=["logged_in", "constructed"])
@pytest.mark.parametrize("how", ["sys.exit", "end"])
def test_child_ends_at_once_with_its_own_status(zol_server, transport, logged, how):
    report = drive(zol_server, transport, "exit", logged, how)
    control_status, control_s = report["control"]
    assert control_status == 5
    status, seconds = report["child"]
    assert status == (7 if how == "sys.exit" else 0), report
    assert seconds < control_s + EXIT_SLACK, report
    parent_works(report)


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_new_client_in_child_logs_in_and_runs_requests(zol_server, transport):
    report = drive(zol_server, transport, "new")
    seen = report["seen"]
    assert seen, report
    # A healthy login takes milliseconds; the fault waited for the connect limit and failed.
    login_s, logined = seen["login"]
    assert logined == 1 and login_s < 10, seen
    for name in ("exec", "call"):
        seconds, outcome = seen[name]
        assert outcome == [0, ""] and seconds < 10, (name, seen)
    seconds, outcome = seen["async"]
    assert outcome == [1, [0, ""]] and seconds < 10, seen
    assert report["child"][0] == 0, report
    parent_works(report)


FORK_TEXT = "client made before the process forked: make a new Client in this process"


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
@pytest.mark.parametrize("logged", [True, False], ids=["logged_in", "constructed"])
def test_inherited_client_refuses_at_once_and_leaves_the_parent_alone(zol_server, transport, logged):
    before = len(zol_server.must(cmd="log")["frames"])
    report = drive(zol_server, transport, "inherited", logged)
    seen = report["seen"]
    assert seen, report
    for name, seconds, outcome in seen["forms"]:
        assert seconds < AT_ONCE, (name, seconds, outcome)
        # Each form's own refusal of a client without a login.
        if name in ("login", "async_login"):
            assert outcome in (0, "0"), (name, outcome)
        elif name in ("admin", "async_admin"):
            assert "not login" in outcome, (name, outcome)
        else:
            assert "not login" in json.dumps(outcome), (name, outcome)
    assert seen["last_error"] == [-1, FORK_TEXT]
    assert seen["is_logined"] == 0
    assert seen["logout"][0] < AT_ONCE and seen["drop"] < AT_ONCE, seen
    # Nothing reached the server while the child lived: no frame, no close of the parent's
    # connection (TCP), no push of the parent's session (gateway).
    # The parent's own remove of its login may arrive late: it is the parent's, not the child's.
    frames = zol_server.must(cmd="log")["frames"][before:]
    parents = {f["vid"] for f in frames if f.get("kind") is not None and f["t"] < report["forked_at"]}
    during = [f for f in frames if report["forked_at"] <= f.get("t", 0) <= report["child_ended_at"]
              and not (f.get("name") == "remove" and f["vid"] in parents)]
    assert during == [], during
    assert report["child"][0] == 0, report
    parent_works(report)


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_fork_pool_workers_run_requests_beside_a_module_level_client(zol_server, transport):
    report = drive(zol_server, transport, "pool")
    assert report["results"] == [[0, 1]] * 6, report
    assert report["pool_s"] < WALL, report
    parent_works(report)


def test_child_forked_from_another_thread_takes_ctrl_c_in_a_blocking_call(zol_server):
    zol_server.script(replies={"513": {"mode": "none"}})
    report = drive(zol_server, "tcp", "interrupt")
    seen = report["seen"]
    assert seen and seen["login"] == 1, report
    seconds, outcome = seen["exec"]
    # Raised at the alarm (half a second in), not after the request's whole time-out.
    assert outcome == "raised KeyboardInterrupt: " and seconds < 5, seen
    assert report["child"][0] == 0, report


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_inherited_sockets_are_closed_at_the_fork_and_their_numbers_stay_the_childs(zol_server, transport):
    report = drive(zol_server, transport, "reuse")
    seen = report["seen"]
    assert seen, report
    # One connection on TCP; the gateway session's pull and push connections.
    assert len(report["parent_fds"]) == 1 if transport == "tcp" else report["parent_fds"], report
    # The child's copies of the parent's connections are gone as the child starts (on TCP one used
    # to stay open until the inherited client was dropped; the gateway's, for the child's life).
    assert seen["copies"] == [], seen
    # The files the child put at those numbers outlive the drop (on TCP the drop used to close one).
    assert seen["open_after_drop"] == [True] * len(report["parent_fds"]), seen
    assert report["child"][0] == 0, report
    parent_works(report)


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_requests_in_flight_at_the_fork_end_at_once_in_the_child(zol_server, transport):
    # The first two execs (the Batch's and the awaitable's) are held; the parent's later one is answered.
    zol_server.script(replies={"513": [{"mode": "none"}, {"mode": "none"}, {}]})
    report = drive(zol_server, transport, "inflight")
    assert report["added"] == 1, report
    seen = report["seen"]
    assert seen, report  # the child used to wait for ever (killed at the wall)
    seconds, results = seen["batch"]
    assert results == [[-1, FORK_TEXT, "k1"]] and seconds < AT_ONCE, seen
    seconds, result = seen["await"]
    assert result == [-1, FORK_TEXT] and seconds < AT_ONCE, seen
    assert report["child"][0] == 0, report
    parent_works(report)


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_a_blocking_request_in_flight_at_a_fork_in_its_wait_ends_at_once_in_the_child(zol_server, transport):
    zol_server.script(replies={"513": [{"mode": "none"}, {}]})
    report = drive(zol_server, transport, "blocking")
    seen = report["seen"]
    assert seen, report
    seconds, result = seen["exec"]
    assert result == [-1, FORK_TEXT] and seconds < AT_ONCE, seen
    assert report["child"][0] == 0, report
    parent_works(report)



# A handler that forks: the child goes on in the handler (its thread the child's only one) and ends
# there with sys.exit or an exception. The driver reaps it with a wall and reports its status.
HANDLER_FORK = r"""
import os, sys, time
sys.modules["pandas"] = None
import pyZOL
from json_child import parent, reaped, say
target, how, wall = sys.argv[1], sys.argv[2], float(sys.argv[3])
if target.startswith("http"):
    c = pyZOL.Client(target, "user", "pass", "", 0, "", "")
else:
    c = pyZOL.Client("user", "pass", "127.0.0.1", int(target))
forked = []

class Key:
    # Converted after the handler returned, while its answer is built: the fork comes there.
    def __str__(self):
        pid = os.fork()
        if pid:
            forked.append(pid)
        return "k"

def forker(*args):
    if how == "building":
        return {Key(): 1}
    pid = os.fork()
    if pid == 0:
        if how == "exit":
            sys.exit(3)
        raise ValueError("raised in the forked child")
    forked.append(pid)
    return 1

pyZOL.register_proc("Forker", forker)
assert c.login() == 1
parent()  # the server sends its request now
began = time.monotonic()
while not forked and time.monotonic() - began < wall:
    time.sleep(0.005)
status = None
if forked:
    began = time.monotonic()
    status = reaped(forked[0], wall)
say(forked=len(forked), status=status, seconds=time.monotonic() - began, logined=c.is_logined())
"""


@pytest.fixture
def handler_child():
    with children(lambda *args: JsonChild(HANDLER_FORK, *args, wall=WALL)) as start:
        yield start


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
@pytest.mark.parametrize("how, status", [("exit", 3), ("raise", 1)])
def test_a_child_forked_inside_a_handler_ends_with_its_status(zol_server, handler_child, transport, how, status):
    c = handler_child(target(zol_server, transport), how, WALL / 2)
    assert c.must_read() == {"ready": 1}
    zol_server.must(cmd="push", kind=1026, vid=71, request={"CmdType": "rdo2", "CmdText": "Forker"})
    c.tell()
    out = c.must_read()
    # The child used to wait for the parent's handler pool for ever (killed at the wall: status
    # None); a healthy one ends in a few hundredths of a second, as a child forked from a thread.
    assert out["forked"] == 1 and out["status"] == status, out
    assert out["seconds"] < WALL / 4, out
    assert out["logined"] == 1, out
    # The driver has said all it says; what the child printed went to the stderr they share.
    c.p.wait(timeout=WALL)
    err = c.p.stderr.read().decode(errors="replace")
    if how == "raise":
        assert "ValueError: raised in the forked child" in err, err[-3000:]


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_a_child_forked_while_the_answer_is_built_ends_and_leaves_the_answer_to_the_parent(
        zol_server, handler_child, transport):
    c = handler_child(target(zol_server, transport), "building", WALL / 2)
    assert c.must_read() == {"ready": 1}
    conn = max(zol_server.must(cmd="connections")["connections"])  # this client's (its session's)
    zol_server.must(cmd="push", kind=1026, vid=71, conn=conn, request={"CmdType": "rdo2", "CmdText": "Forker"})
    c.tell()
    out = c.must_read()
    # The child ends as one whose handler returned: status 0, in a few hundredths of a second. Through
    # the gateway it used to push the parent's answer itself and never end (killed at the wall: None).
    assert out["forked"] == 1 and out["status"] == 0, out
    assert out["seconds"] < WALL / 4, out
    assert out["logined"] == 1, out
    # The parent's answer, once: a second one (the child's) used to follow it within milliseconds,
    # long before the child was reaped.
    zol_server.must(cmd="wait", kind=1026, vid=71, conn=conn)
    time.sleep(0.5)
    answers = [f for f in zol_server.must(cmd="log")["frames"]
               if f.get("kind") == 1026 and f.get("vid") == 71 and f.get("conn") == conn]
    assert len(answers) == 1, [(f["t"], f["length"]) for f in answers]
    payload = bytes.fromhex(answers[0]["payload_hex"])
    assert payload[4:6] == bytes([1, 4]) and payload[6:10] == b"rdo2", payload[:10]
    assert zw.decode(payload[10:]) == {"k": 1}, payload



# 64 given-up logins wind down in the parent (their names held by a name server of the test's own,
# as in test_async_cancel.py), which keeps a later login of the parent from connecting; then a
# fork. The child counts its own logins winding down, none: its login connects at once.
FORK_WINDING = r"""
import asyncio, json, os, socket, sys, threading, time
from own_names import Listener, name_socket
names = name_socket()
print(json.dumps({"ready": 1}), flush=True)
sys.modules["pandas"] = None
import pyZOL
wall = float(sys.argv[1])
asked = threading.Event()

def name_server():
    while True:  # holds every query: no name is ever answered
        names.recvfrom(4096)
        asked.set()

threading.Thread(target=name_server, daemon=True).start()
listener = Listener()
port, accepted = listener.port, listener.accepted

async def connects(seconds):
    d = pyZOL.Client("user", "pass", "127.0.0.1", port)
    t = asyncio.ensure_future(d.async_login())
    ok = await accepted(seconds)
    t.cancel()
    return ok

held = pyZOL.Client("user", "pass", "zol-held-name.invalid", 443)

async def give_up():
    a = held.async_login()
    if not await asyncio.get_running_loop().run_in_executor(None, asked.wait, 10):
        return False
    del a
    for _ in range(63):
        a = held.async_login()
        # Its name is queued behind the held one.
        if not await listener.steps_taken_up():
            return False
        del a
    return True

async def at_the_bound():
    # Should a given-up attempt have ended meanwhile, more are given up until a login waits: the
    # case is about a child forked while the parent is at the bound, however it got there.
    for extra in range(16):
        if not await connects(1.0):
            return extra, False
        a = held.async_login()
        if not await listener.steps_taken_up():
            break
        del a
    return extra, await connects(1.0)

out = {"asked": asyncio.run(give_up())}
out["extra"], out["parent_connected"] = asyncio.run(at_the_bound())
pid = os.fork()
if pid == 0:
    os._exit(0 if asyncio.run(connects(wall / 2)) else 4)
began = time.monotonic()
while True:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        out["child"] = os.waitstatus_to_exitcode(status)
        break
    if time.monotonic() - began > wall:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        out["child"] = None
        break
    time.sleep(0.01)
out["child_seconds"] = time.monotonic() - began
print(json.dumps(out), flush=True)
os._exit(0)  # the held names never resolve: the parent does not wait for its resolver
"""


def test_a_child_forked_while_given_up_logins_wind_down_counts_its_own(tmp_path):
    got = with_own_name_server(tmp_path, FORK_WINDING, "20", 30, 60)
    assert got["asked"], got
    # In the parent the bound is reached: its login waits for one of the 64 to end.
    assert got["parent_connected"] is False, got
    # The child's login connects at once; with the parent's count it would wait for ever (status 4).
    assert got["child"] == 0, got
