#!/usr/bin/python3
"""Blocking round trips of exec("return 1;") against the C++ frame server, ours beside a raw
Python socket client that sends the same frames (the exec, then the remove of its id):

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_roundtrip.py [count] [rounds] [--cpus=0,1] [--hog] [--modules=DIR,DIR...] [--zlib]

The server is build-bench/bench_frame_server (cmake -DZOL_BENCH=ON, target bench_frame_server; or
the path in ZOL_FRAME_SERVER). Every round runs each case in a fresh process, interleaved (raw,
ours, then ours, raw: the order turned round every round). Per exec: client CPU (all threads of
the client process), the server's CPU (its threads' run time from /proc) and wall time; the first
exec after login against the median of the later ones; and the first exec of a second client in
the same process. --cpus pins the server and both clients to those CPUs; --hog runs the whole
bench beside one busy process pinned to each CPU the bench may use; --modules= runs ours once per
build of the module named (folders holding a pyZOL shared object), interleaved with the rest;
--zlib adds, for each of ours, the same execs against a second server that sends every reply
zlib-compressed (code 5), interleaved with the rest: the cost of a small compressed reply."""
import os
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import zolwire as zw  # noqa: E402

CODE = "return 1;"
SERVER = os.environ.get("ZOL_FRAME_SERVER", os.path.join(ROOT, "build-bench", "bench_frame_server"))


def _ticks(path):
    """utime + stime of a /proc stat file, in clock ticks."""
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def server_cpu_ns(pid):
    """The server's CPU so far: its live threads to the nanosecond, the threads that have ended
    (a closed connection's) to the clock tick."""
    live_ns = live_ticks = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                ns = int(f.read().split()[0])
            ticks = _ticks("/proc/%d/task/%s/stat" % (pid, task))
        except OSError:
            continue  # a connection thread that just ended: counted with the process below
        live_ns += ns
        live_ticks += ticks
    ended = max(0, _ticks("/proc/%d/stat" % pid) - live_ticks)
    return live_ns + ended * 10**9 // os.sysconf("SC_CLK_TCK")


def start_server(prop=0):
    login = zw.encode({"errorno": 0, "usercfg": ""})
    reply = zw.encode({"errorno": 0, "data": zw.encode(1)})
    proc = subprocess.Popen([SERVER, "--prop", str(prop), "--login", login.hex(), "--reply", reply.hex()],
                            stdout=subprocess.PIPE)
    proc.port = int(proc.stdout.readline())
    return proc


# ---------------------------------------------------------------- the two clients (child side)

class Raw:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.payload = zw.encode({"body": CODE, "sysparam": {"@FindRule@": 0}})
        self.vid = 1
        self.buf = b""
        self.sock.sendall(zw.build_frame(self.vid, 1, zw.encode({"username": "bench", "password": "bench"})))
        self.read_frame()
        self.sock.sendall(zw.remove_frame(self.vid))

    def read_frame(self):
        while True:
            if len(self.buf) >= zw.HEADER_SIZE:
                n = zw.HEADER_SIZE + int.from_bytes(self.buf[16:20], "little")
                if len(self.buf) >= n:
                    frame, self.buf = self.buf[:n], self.buf[n:]
                    return frame
            data = self.sock.recv(1 << 16)
            if not data:
                raise ConnectionError("server closed")
            self.buf += data

    def exec(self):
        self.vid += 1
        self.sock.sendall(zw.build_frame(self.vid, 513, self.payload))
        self.read_frame()
        self.sock.sendall(zw.remove_frame(self.vid))


class Ours:
    def __init__(self, port):
        import pyZOL
        self.client = pyZOL.Client("bench", "bench", "127.0.0.1", port)
        assert self.client.login() == 1

    def exec(self):
        assert self.client.exec(CODE).error() == 0


def child(kind, port, server_pid, count):
    c = (Raw if kind == "raw" else Ours)(port)
    w, p = time.perf_counter(), time.process_time()
    c.exec()
    first = (time.perf_counter() - w, time.process_time() - p)
    # Later execs one by one, for the median beside the first.
    later = []
    for _ in range(20):
        w = time.perf_counter()
        c.exec()
        later.append(time.perf_counter() - w)
    s, w, p = server_cpu_ns(server_pid), time.perf_counter(), time.process_time()
    for _ in range(count):
        c.exec()
    wall, cpu, srv = time.perf_counter() - w, time.process_time() - p, (server_cpu_ns(server_pid) - s) * 1e-9
    # A second client of the same process: what its first exec pays beyond a later one is per
    # login; what the first client's paid beyond that is the process's first run of the code.
    c2 = (Raw if kind == "raw" else Ours)(port)
    p = time.process_time()
    c2.exec()
    second = time.process_time() - p
    print(repr({"cpu": cpu / count, "server": srv / count, "wall": wall / count, "first": first[0],
                "first_cpu": first[1], "later": statistics.median(later), "second_first_cpu": second}))


# ---------------------------------------------------------------- driver

def run(kind, port, pid, count, module=None):
    env = None
    if module is not None:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([module] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    out = subprocess.run([sys.executable, __file__, "--child", kind, str(port), str(pid), str(count)],
                         check=True, stdout=subprocess.PIPE, text=True, env=env).stdout
    return eval(out.strip().splitlines()[-1])


def report(title, rows, kinds):
    us = 1e6
    print(title)
    print("%-6s %-5s %10s %10s %10s %15s %15s %15s" % ("case", "", "client CPU", "server CPU", "wall", "first exec CPU",
                                                       "first exec wall", "2nd client's"))
    best = {}
    for kind in kinds:
        runs = rows[kind]
        for label, r in (("cold", runs[0]), ("best", min(runs, key=lambda r: r["cpu"]))):
            print("%-6s %-5s %7.1f us %7.1f us %7.1f us %6.0f us %5.2fx %6.0f us %5.2fx %6.0f us %5.2fx" % (
                kind, label, r["cpu"] * us, r["server"] * us, r["wall"] * us, r["first_cpu"] * us,
                r["first_cpu"] / r["cpu"], r["first"] * us, r["first"] / r["later"], r["second_first_cpu"] * us,
                r["second_first_cpu"] / r["cpu"]))
        best[kind] = {k: min(r[k] for r in runs) for k in ("cpu", "server", "wall", "first_cpu")}
    for kind in kinds[1:]:
        print("%s / raw (best of each): client CPU %.2fx, server CPU %.2fx, wall %.2fx, first exec CPU %.2fx" % (
            (kind,) + tuple(best[kind][k] / best["raw"][k] for k in ("cpu", "server", "wall", "first_cpu"))))
    for kind in kinds:
        if kind.startswith("zlib "):
            plain = kind[len("zlib "):]
            print("%s / %s (best of each): client CPU %.2fx, wall %.2fx" % (
                kind, plain, best[kind]["cpu"] / best[plain]["cpu"], best[kind]["wall"] / best[plain]["wall"]))
    print("(first exec: against the CPU of a later exec, and its wall against the median wall of the 20 after it;")
    print(" 2nd client's: the CPU of the first exec of a second client logged in by the same process)")


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    count = int(args[0]) if args else 5000
    rounds = int(args[1]) if len(args) > 1 else 3
    modules = [None]
    for a in argv:
        if a.startswith("--modules="):
            modules = [os.path.abspath(m) for m in a.split("=", 1)[1].split(",") if m]
        if a.startswith("--cpus="):
            os.sched_setaffinity(0, {int(c) for c in a.split("=", 1)[1].split(",")})
    hogs = []
    if "--hog" in argv:
        hogs = [subprocess.Popen(["taskset", "-c", str(c), sys.executable, "-c", "while True: pass"])
                for c in sorted(os.sched_getaffinity(0))]
    proc = start_server()
    zproc = None
    try:
        if "--zlib" in argv:
            zproc = start_server(5)
        ours = [("ours", "ours" if m is None else "ours [%s]" % m, m) for m in modules]
        cases = [("raw", "raw", None, proc)] + [c + (proc,) for c in ours]
        if zproc:
            cases += [(kind, "zlib " + name, m, zproc) for kind, name, m in ours]
        rows = {name: [] for _, name, _, _ in cases}
        for rnd in range(rounds):
            for kind, name, m, server in (cases if rnd % 2 == 0 else cases[::-1]):
                rows[name].append(run(kind, server.port, server.pid, count, m))
        load = os.getloadavg()[0]
        report("%d blocking execs per process, %d rounds, load %.1f, CPUs %s%s" % (
            count, rounds, load, ",".join(map(str, sorted(os.sched_getaffinity(0)))),
            ", beside %d busy processes on them" % len(hogs) if hogs else ""), rows, [name for _, name, _, _ in cases])
    finally:
        for p in [proc] + ([zproc] if zproc else []):
            p.kill()
            p.wait()
        for h in hogs:
            h.kill()
            h.wait()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        main(sys.argv[1:])
