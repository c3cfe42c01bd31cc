"""A child made by os.fork() after a Client exists (logged in, or merely constructed), on TCP and
through the gateway: the child ends at once with its own status (sys.exit and the end of the
script); a new Client made there logs in and runs requests; the client it inherited refuses every
request at once, says why, and neither its requests nor its drop reach the parent's connection; the
parent's client works once the child has ended. Also a fork-based multiprocessing pool whose
workers run requests while the parent holds a client made at module level, and Ctrl-C in a child
forked from a thread other than the main one.

Each fork happens in a driver process of its own (a hang kills only that), which reaps its child
with a wall limit and reports what it saw as one JSON line; the child reports through a pipe."""
import json
import subprocess
import sys
import time

import pytest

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
import asyncio, gc, json, os, sys, time
# Without pandas, whose teardown costs about a second, an exit costs what the module's does.
sys.modules["pandas"] = None
import pyZOL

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
    report["forked_at"] = time.time()
    if scenario == "interrupt":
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
        seen = {}
        if scenario == "new":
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
                        str(WALL), how], capture_output=True, timeout=WALL * 3)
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
