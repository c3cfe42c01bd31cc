#!/usr/bin/python3
"""Large replies into Python, against pickle in the same run: rows x 8 fields (3 ints, 3 reals
of which one a date, 2 texts of four distinct GBK values) in the packed and the quick-array forms.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_pyresult.py [rows] [rounds] [--modules=DIR,DIR...]

Every timing runs in a fresh process on a fresh result object (a result decodes its reply anew on
each call, but the heap of a process that has done it once is warm): the first call of a process
is "cold", the best of its later calls (each on a new result) is "best". The cases run
interleaved, ours then pickle's then ours..., the order turned round every round, and each
reports CPU time beside wall time and the memory the operation holds and peaks at (resident
growth). Outputs are checked equal to the baselines: dataframe() to the unpickled DataFrame,
value() and the decoders to the unpickled rows, EncodeStream's bytes decoded back to the rows.

The floor: build-bench/bench_packed_columns (configure with -DZOL_BENCH=ON), when it exists,
reads the packed reply into typed arrays in one pass with no Python objects: what no DataFrame
built from these bytes can beat. Last, an exec round trip of a trivial program against the
loopback server, one in flight, against a raw socket ping-pong of the same frames.

--modules= compares builds of the module (folders holding a pyZOL shared object): each of our
cases runs once per module in every round, interleaved with the others and the baseline, and the
round trip runs in a fresh process per module, interleaved the same way."""
import gc
import json
import os
import pickle
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

NAMES = ["中国平安", "万科A", "SZ000001", "SH600000"]
RUNS = 4  # calls per process: one cold, the rest warm

# case: (our operation, the baseline it is measured against)
CASES = [
    ("dataframe packed", "df_packed", "pk_frame"),
    ("dataframe quick", "df_quick", "pk_frame"),
    ("value packed", "value_packed", "pk_rows"),
    ("EncodeStream", "encode", "pk_dumps"),
    ("DecodeStream", "decode", "pk_rows"),
    ("DecodeStreamV2", "decode2", "pk_rows"),
]


def make_rows(n):
    return [{"id": r, "vol": r * 7 % 100000, "flag": r & 1, "open": 10.0 + (r % 1000) * 0.01,
             "close": 10.5 + (r % 997) * 0.01, "date": 45000.0 + r / 240.0, "name": NAMES[r % 4],
             "code": NAMES[(r + 2) % 4]} for r in range(n)]


def result_of(data):
    import pyZOL
    r = pyZOL.VqResultValue.__new__(pyZOL.VqResultValue)
    r.__setstate__({"error": 0, "message": "", "sv": data.hex(), "key": "", "value": None})
    return r


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def child(op, folder):
    """Runs op RUNS times in this process and prints its figures as one JSON line."""
    import pandas
    import pandas.testing as pdt
    import pyZOL
    inputs = {"df_packed": "packed", "df_quick": "quick", "value_packed": "packed", "decode": "stream",
              "decode2": "stream", "pk_frame": "frame.pickle", "pk_rows": "rows.pickle"}
    data = read(folder, inputs[op]) if op in inputs else None
    rows = pickle.loads(read(folder, "rows.pickle")) if op in ("encode", "pk_dumps") else None
    if op.startswith(("df_", "value_")):
        subjects = [result_of(data) for _ in range(RUNS)]
        call = {"df": lambda r: r.dataframe(), "value": lambda r: r.value()}[op.split("_")[0]]
    else:
        subjects = [None] * RUNS
        call = {"decode": lambda _: pyZOL.DecodeStream(data), "decode2": lambda _: pyZOL.DecodeStreamV2(data),
                "encode": lambda _: pyZOL.EncodeStream(rows),
                "pk_dumps": lambda _: pickle.dumps(rows, protocol=pickle.HIGHEST_PROTOCOL),
                "pk_frame": lambda _: pickle.loads(data), "pk_rows": lambda _: pickle.loads(data)}[op]
    figures = []
    out = None
    for i in range(RUNS):
        subject = subjects[i]
        subjects[i] = None
        out = None
        gc.collect()
        before = rss()
        peaks = reset_peak()
        c, w = time.process_time(), time.perf_counter()
        try:
            out = call(subject)
        except RuntimeError as e:
            print(json.dumps({"error": str(e)}))
            return
        c, w = time.process_time() - c, time.perf_counter() - w
        held = rss() - before
        peak = peak_rss() - before if peaks else None
        figures.append({"cpu": c, "wall": w, "held": held, "peak": peak})
        del subject
    # The last output against the baseline, outside the timings.
    if op.startswith("df_"):
        frame = pickle.loads(read(folder, "frame.pickle"))
        pdt.assert_frame_equal(out, frame if op == "df_packed" else frame.set_axis(pandas.Index(range(len(frame)))),
                               check_index_type=op == "df_packed")
    elif op in ("value_packed", "decode", "decode2"):
        expected = pickle.loads(read(folder, "rows.pickle"))
        assert (list(out.values()) if isinstance(out, dict) else out) == expected, op
    elif op == "encode":
        assert pyZOL.DecodeStream(out) == rows
    print(json.dumps(figures))


def module_env(module):
    """The environment of a child that imports the module from that folder (None: as this process)."""
    if module is None:
        return None
    return dict(os.environ, PYTHONPATH=os.pathsep.join([module] + [p for p in [os.environ.get("PYTHONPATH")] if p]))


def run_child(op, folder, module=None):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", op, folder],
                         capture_output=True, text=True, env=module_env(module))
    if out.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (op, out.stderr))
    return json.loads(out.stdout.strip().splitlines()[-1])


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def measure(n, rounds, modules):
    import pandas
    import pyZOL
    import zolwire as zw
    folder = tempfile.mkdtemp(prefix="bench_pyresult_")
    rows = make_rows(n)
    files = {"packed": zw.encode(rows, packed=True), "quick": zw.encode(rows, quick=True),
             "stream": pyZOL.EncodeStream(rows),
             "rows.pickle": pickle.dumps(rows, protocol=pickle.HIGHEST_PROTOCOL),
             "frame.pickle": pickle.dumps(pandas.DataFrame(rows), protocol=pickle.HIGHEST_PROTOCOL)}
    del rows
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    del files
    figures = {}
    loads = [load()]
    for rnd in range(rounds):
        for _, ours, base in CASES:
            runs = [(ours, m) for m in modules] + [(base, None)]
            for op, m in (runs if rnd % 2 == 0 else runs[::-1]):
                # A baseline's process imports the module too (from the first folder), unused.
                figures.setdefault((op, m), []).append(run_child(op, folder, modules[0] if m is None else m))
        loads.append(load())
    return folder, figures, loads


def summary(runs):
    """Cold: the median of the processes' first calls; best: the least of their later calls."""
    cold = {k: statistics.median(r[0][k] for r in runs) for k in ("cpu", "wall", "held")}
    later = [x for r in runs for x in r[1:]]
    best = {k: min(x[k] for x in later) for k in ("cpu", "wall")}
    peaks = [r[0]["peak"] for r in runs if r[0]["peak"] is not None]
    cold["peak"] = statistics.median(peaks) if peaks else float("nan")
    return cold, best


def report(n, rounds, modules):
    folder, figures, loads = measure(n, rounds, modules)
    print("%d rows, %d rounds of fresh processes (%d calls each), load average %s" %
          (n, rounds, RUNS, " -> ".join(loads)))
    print("%-17s %-30s %-30s %-23s %s" % ("case", "cold cpu / wall (x baseline)", "best cpu / wall (x baseline)",
                                           "held MiB (x baseline)", "peak MiB (x baseline)"))
    mib = 1024.0 * 1024.0
    for name, ours, base in CASES:
        bc, bb = summary(figures[(base, None)])
        for m in modules:
            label = name if m is None else "%s [%s]" % (name, m)
            refused = [r["error"] for r in figures[(ours, m)] if isinstance(r, dict)]
            if refused:
                print("%-17s refused: %s" % (label, refused[0]))
                continue
            oc, ob = summary(figures[(ours, m)])
            print("%-17s %.3f / %.3f s (x%.2f / x%.2f)  %.3f / %.3f s (x%.2f / x%.2f)  %6.0f (x%.2f)  %6.0f (x%.2f)" % (
                label, oc["cpu"], oc["wall"], oc["cpu"] / bc["cpu"], oc["wall"] / bc["wall"],
                ob["cpu"], ob["wall"], ob["cpu"] / bb["cpu"], ob["wall"] / bb["wall"],
                oc["held"] / mib, oc["held"] / bc["held"] if bc["held"] > 0 else float("nan"),
                oc["peak"] / mib, oc["peak"] / bc["peak"] if bc["peak"] > 0 else float("nan")))
        print("%-17s %.3f / %.3f s (%s)  %.3f / %.3f s" % (
            "", bc["cpu"], bc["wall"], base, bb["cpu"], bb["wall"]))
    for m in modules:
        floor(os.path.join(folder, "packed"), summary(figures[("df_packed", m)]), m)
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    os.rmdir(folder)


def floor(path, ours, module=None):
    program = os.path.join(ROOT, "build-bench", "bench_packed_columns")
    if not os.path.exists(program):
        print("floor: no build-bench/bench_packed_columns (configure with -DZOL_BENCH=ON); no floor measured")
        return
    out = subprocess.run([program, path], capture_output=True, text=True, check=True).stdout
    words = out.split()
    cold, best = float(words[words.index("cold") + 1]), float(words[words.index("best") + 1])
    print("floor (C++ reader into typed arrays, no Python objects): cpu cold %.3f best %.3f s; "
          "dataframe() packed%s x%.2f cold, x%.2f best of it" % (
              cold, best, "" if module is None else " [%s]" % module, ours[0]["cpu"] / cold, ours[1]["cpu"] / best))


def round_trips(n=2000):
    import pyZOL
    import zolwire as zw
    from harness import LoopbackServer
    server = LoopbackServer()
    try:
        client = pyZOL.Client("bench", "bench", "127.0.0.1", server.port)
        assert client.login() == 1
        client.exec("return 1;")
        t = time.perf_counter()
        for _ in range(n):
            client.exec("return 1;")
        ours = (time.perf_counter() - t) / n
        # The same request frames over a raw socket, one in flight.
        payload = zw.encode({"body": "return 1;", "sysparam": {"@FindRule@": 0}})
        sock = socket.create_connection(("127.0.0.1", server.port))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        reader = zw.FrameReader()
        sock.sendall(zw.build_frame(1, 1, zw.encode({"username": "bench", "password": "bench"})))
        pending = []

        def one_reply():
            while not pending:
                pending.extend(reader.feed(sock.recv(1 << 16)))
            return pending.pop(0)

        one_reply()
        t = time.perf_counter()
        for vid in range(2, n + 2):
            sock.sendall(zw.build_frame(vid, 513, payload))
            one_reply()
            sock.sendall(zw.Header(vid, 0x80000000, 0).pack())
        raw = (time.perf_counter() - t) / n
        sock.close()
        return ours, raw
    finally:
        server.stop()


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    modules = [None]
    for a in argv:
        if a.startswith("--modules="):
            modules = [os.path.abspath(m) for m in a.split("=", 1)[1].split(",") if m]
    if modules != [None]:
        # The inputs are written with the first module.
        sys.path.insert(0, modules[0])
    rounds = int(args[1]) if len(args) > 1 else 3
    report(int(args[0]) if args else 1000000, rounds, modules)
    if modules == [None]:
        ours, raw = round_trips()
        print("exec round trip %.1f us, raw socket ping-pong %.1f us: x%.2f" % (ours * 1e6, raw * 1e6, ours / raw))
        return
    trips = {}
    for rnd in range(rounds):
        for m in (modules if rnd % 2 == 0 else modules[::-1]):
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--round-trips"], capture_output=True,
                                 text=True, env=module_env(m), check=True)
            trips.setdefault(m, []).append(json.loads(out.stdout.strip().splitlines()[-1]))
    for m in modules:
        runs = trips[m]
        print("exec round trip [%s], %d fresh processes: first %.1f us, best %.1f us; raw socket ping-pong best "
              "%.1f us: x%.2f" % (m, len(runs), runs[0][0] * 1e6, min(r[0] for r in runs) * 1e6,
                                  min(r[1] for r in runs) * 1e6, min(r[0] for r in runs) / min(r[1] for r in runs)))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
        sys.exit(0)
    if len(sys.argv) > 1 and sys.argv[1] == "--round-trips":
        print(json.dumps(round_trips()))
        sys.exit(0)
    main(sys.argv[1:])
