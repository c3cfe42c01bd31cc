"""A healthy bystander: a TCP client of a server of its own, in the same process as a client
that meets a hostile peer, timing its own blocking execs on a thread of its own. What a
hostile peer makes it wait is what the tests bound: nothing one client's peer or handler does
may hold up another client.

Meant for the child processes of the hostile-peer tests (import it with tests/python on
sys.path):

    b = Bystander(port)          # logs in on the loopback server at that port
    b.start()
    ...                          # the other client meets its hostile peer
    report = b.stop()            # {"worst": s, "count": n, "errors": [...]}

An exec still running when the report is taken counts with the time it has waited so far, so
a bystander frozen for good is seen as such rather than as a missing sample."""
import threading
import time


class Bystander:
    def __init__(self, port, host="127.0.0.1", period=0.01, timeout_ms=60000):
        import pyZOL

        self.client = pyZOL.Client("user", "pass", host, port)
        if self.client.login() != 1:
            raise RuntimeError("the bystander could not log in: %r" % (self.client.last_error(),))
        self.period = period
        self.timeout_ms = timeout_ms
        self._lock = threading.Lock()
        self._waits = []
        self._errors = []
        self._since = None  # start of the exec in flight
        self._halt = threading.Event()
        self._thread = threading.Thread(target=self._run, name="bystander", daemon=True)

    def start(self):
        # One exec before timing: the first one pays for lazy set-up, not for anyone's peer.
        r = self.client.exec("return 1;", timeout=self.timeout_ms)
        if r.error() != 0:
            raise RuntimeError("the bystander's first exec failed: %d %s" % (r.error(), r.message()))
        self._thread.start()
        return self

    def _run(self):
        while not self._halt.is_set():
            began = time.monotonic()
            with self._lock:
                self._since = began
            r = self.client.exec("return 1;", timeout=self.timeout_ms)
            waited = time.monotonic() - began
            with self._lock:
                self._since = None
                self._waits.append(waited)
                if r.error() != 0:
                    self._errors.append([r.error(), r.message()])
            self._halt.wait(self.period)

    def report(self):
        """What it has seen so far; an exec in flight counts with its wait so far."""
        with self._lock:
            waits = list(self._waits)
            if self._since is not None:
                waits.append(time.monotonic() - self._since)
            return {"worst": max(waits) if waits else 0.0, "count": len(self._waits), "errors": list(self._errors)}

    def reset(self):
        """Forgets what it has seen (an exec in flight still counts)."""
        with self._lock:
            self._waits = []
            self._errors = []

    def stop(self, wall=5.0):
        """Its report; stops the timing thread, waiting for it at most wall seconds (a frozen
        one is left behind: it is a daemon)."""
        out = self.report()
        self._halt.set()
        self._thread.join(wall)
        return out
