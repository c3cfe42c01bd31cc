"""A child Python process that reports JSON lines on its stdout and waits for the parent's word
on its stdin, driven with a wall on every read, so a child that hangs fails its test instead of
holding it.

Meant for the tests that run the module in a process of their own (tests/python is on sys.path):

    c = JsonChild(SCRIPT, arg, ..., wall=WALL)  # python -c SCRIPT arg ... (prefix=[...]: run by that command)
    c.must_read()                                # the next JSON line, or the test fails
    c.tell()                                     # a line ("go") on its stdin
    c.wait_end()                                 # seconds until it ends, its last lines read
    c.close()                                    # killed if still running, and reaped

    with children(make) as start:                # start(*args) = make(*args), each closed at the end

    with watched(SCRIPT, arg, ..., seconds=50) as child:  # a plain child, with a watchdog
        child.stdout.readline()

Both start the child with tests/python on its module path, so its script may import the child's
side from here: say() a JSON line, parent() to wait for the parent's word, reaped(), rss(),
threads_named(), register_answers() and say_answered(), signals_wake_asyncio_loops(); the parent
asks register_answers' requests with owe_unread_answers()."""
import contextlib
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def child_env():
    """The parent's environment, with tests/python first on the child's module path."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (HERE, env.get("PYTHONPATH")) if p)
    return env


class JsonChild:
    def __init__(self, script, *args, wall, stderr=subprocess.PIPE, prefix=()):
        self.p = subprocess.Popen([*prefix, sys.executable, "-c", script, *(str(a) for a in args)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, env=child_env())
        self.wall = wall
        self.buf = b""
        self.ended = False
        self.lines = []  # every line the child wrote, its log lines included

    def read(self, wall=None):
        """The next JSON line, or None once wall seconds (the child's own by default) have passed
        without one or the child's stdout has ended."""
        deadline = time.monotonic() + (self.wall if wall is None else wall)
        fd = self.p.stdout.fileno()
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                self.lines.append(line)
                if line.startswith(b"{"):
                    return json.loads(line)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            if select.select([fd], [], [], left)[0]:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    self.ended = True
                    return None
                self.buf += chunk

    def must_read(self, wall=None):
        out = self.read(wall)
        if out is None and self.ended:
            raise AssertionError("the child ended without answering")
        assert out is not None, "the child did not answer within %s s" % (self.wall if wall is None else wall)
        return out

    def wait_end(self):
        """Seconds from now until the child ends (the test fails past its wall), its last lines read."""
        began = time.monotonic()
        try:
            self.p.wait(self.wall)
        except subprocess.TimeoutExpired:
            raise AssertionError("the child did not exit within %s s" % self.wall) from None
        took = time.monotonic() - began
        while not self.ended and self.read(1) is not None:
            pass
        return took

    def tell(self, line="go"):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()
        for f in (self.p.stdin, self.p.stdout, self.p.stderr):
            if f is not None:
                f.close()


@contextlib.contextmanager
def children(make):
    """start(*args) starts a child as make(*args) and returns it; every child started is closed on
    leaving. A fixture's body: with children(make) as start: yield start."""
    made = []

    def start(*args):
        made.append(make(*args))
        return made[-1]

    try:
        yield start
    finally:
        for c in made:
            c.close()


@contextlib.contextmanager
def watched(script, *args, seconds):
    """python -c script args, with text pipes on its three streams: killed once that many seconds
    have passed, and on leaving killed if still running, and reaped."""
    child = subprocess.Popen([sys.executable, "-c", script, *(str(a) for a in args)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env())
    watchdog = threading.Timer(seconds, child.kill)
    watchdog.start()
    try:
        yield child
    finally:
        watchdog.cancel()
        if child.poll() is None:
            child.kill()
        child.communicate()


# The child's side.


def say(**out):
    print(json.dumps(out), flush=True)


def parent():
    """Tells the parent the child is ready, and waits for its word."""
    say(ready=1)
    return sys.stdin.readline().strip()


def signals_wake_asyncio_loops():
    """Every event loop made from now on the main thread wakes when a signal arrives.

    asyncio.run takes Ctrl-C with a plain handler and no wake-up descriptor: Python runs the
    handler only once its main thread runs again, so a Ctrl-C landing after the loop's last look at
    its signals and before it sleeps in its selector waits for the next event (for an await whose
    reply never comes: for ever). A busy machine widens that gap from microseconds to a preempted
    time slice. The loops made here read a descriptor the signal's arrival writes to, as those of
    asyncio's own signal handlers do; the run's handler, and what it does, stay as they are."""
    import asyncio

    class Policy(asyncio.DefaultEventLoopPolicy):
        def new_event_loop(self):
            loop = super().new_event_loop()
            if threading.current_thread() is threading.main_thread():
                r, w = socket.socketpair()
                r.setblocking(False)
                w.setblocking(False)
                loop.add_reader(r.fileno(), r.recv, 4096)
                signal.set_wakeup_fd(w.fileno(), warn_on_full_buffer=False)
                _wake_sockets.append((r, w))
            return loop

    asyncio.set_event_loop_policy(Policy())


_wake_sockets = []


def reaped(pid, wall):
    """The exit status (as os.waitstatus_to_exitcode gives it) of this process's child pid, polled
    for up to wall seconds without blocking (a wait that blocked could hold an exit for ever);
    None past that, the child killed and reaped."""
    began = time.monotonic()
    while time.monotonic() - began < wall:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.005)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def register_answers(pyZOL, size):
    """Registers the handler "Answer", which returns size random bytes below 128 (zlib leaves them
    7/8 of their size, and a server reads them fast), and "Mark", which returns 1; returns the lists
    each appends to as it runs. A client's handlers run one at a time: once "Mark" runs, every
    answer before it is queued."""
    seven_bits = bytes.maketrans(bytes(range(256)), bytes(i & 0x7F for i in range(256)))
    handled, marked = [], []

    def answer(*args):
        handled.append(1)
        return os.urandom(size).translate(seven_bits)

    def mark(*args):
        marked.append(1)
        return 1

    pyZOL.register_proc("Answer", answer)
    pyZOL.register_proc("Mark", mark)
    return handled, marked


def answer_request(vid, name):
    """The loopback server's command that sends its newest connection a request for the handler
    name (register_answers' "Answer" or "Mark"), numbered vid."""
    return dict(cmd="push", kind=1026, vid=vid,
                request={"CmdType": "rdo2", "CmdText": name, "CmdParam": {"$table": [[0, 1]]}})


def owe_unread_answers(server, count, first_vid):
    """The parent's side of register_answers: the server stops reading, then asks count answers
    (numbered from first_vid) and the mark behind them."""
    server.must(cmd="fault", action="stop_reading")
    for i in range(count):
        server.must(**answer_request(first_vid + i, "Answer"))
    server.must(**answer_request(first_vid + count, "Mark"))


def say_answered(handled, marked):
    """Waits (up to 25 s) until "Mark" of register_answers has run, and a moment more for its own
    answer, then says how many answers were handled."""
    deadline = time.monotonic() + 25
    while not marked and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.1)
    say(handled=len(handled))


def sockets_to(port):
    """This process's descriptors of sockets connected to port on the loopback, in order."""
    out = []
    for name in os.listdir("/proc/self/fd"):
        try:
            s = socket.socket(fileno=int(name))
        except OSError:
            continue  # not a socket, or the listing's own descriptor, gone
        try:
            if s.family == socket.AF_INET and s.getpeername()[1] == port:
                out.append(int(name))
        except OSError:
            pass
        finally:
            s.detach()
    return sorted(out)


def rss():
    """This process's resident size in bytes."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024


def threads_named(name):
    """How many of this process's threads bear that name."""
    names = []
    for t in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % t) as f:
                names.append(f.read().strip())
        except OSError:
            pass  # a thread that ended meanwhile
    return names.count(name)
