#!/usr/bin/python3
"""Large replies into Python, against pickle in the same run: 10^6 rows x 8 fields (3 ints,
3 reals, 2 texts) in the packed and the quick-array forms.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_pyresult.py [rows]

r.dataframe() is measured against pickle.loads of the same DataFrame, r.value() against
pickle.loads of the equivalent list of dicts; the first (cold) run and the best of three. When
build-bench/bench_packed_columns exists, the packed reply is also parsed by that plain C++ loop
into typed columns (the floor). Last, an exec round trip of a trivial program against the
loopback server, one in flight, against a raw socket ping-pong of the same frames."""
import os
import pickle
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))
import pandas  # noqa: E402
import pandas.testing as pdt  # noqa: E402

import pyZOL  # noqa: E402
import zolwire as zw  # noqa: E402

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
NAMES = ["中国平安", "万科A", "SZ000001", "SH600000"]


def make_rows(n):
    return [{"id": r, "vol": r * 7 % 100000, "flag": r & 1, "open": 10.0 + (r % 1000) * 0.01,
             "close": 10.5 + (r % 997) * 0.01, "date": 45000.0 + r / 240.0, "name": NAMES[r % 4],
             "code": NAMES[(r + 2) % 4]} for r in range(n)]


def result_of(data):
    r = pyZOL.VqResultValue.__new__(pyZOL.VqResultValue)
    r.__setstate__({"error": 0, "message": "", "sv": data.hex(), "key": "", "value": None})
    return r


def timed(f, runs=3):
    times = []
    out = None
    for _ in range(runs):
        t = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t)
    return times[0], min(times), out


def main():
    rows = make_rows(ROWS)
    frame = pandas.DataFrame(rows)
    frame_pickle = pickle.dumps(frame, protocol=pickle.HIGHEST_PROTOCOL)
    rows_pickle = pickle.dumps(rows, protocol=pickle.HIGHEST_PROTOCOL)
    forms = {"packed": zw.encode(rows, packed=True), "quick": zw.encode(rows, quick=True)}
    del rows
    pk_df_cold, pk_df, _ = timed(lambda: pickle.loads(frame_pickle))
    pk_rows_cold, pk_rows, _ = timed(lambda: pickle.loads(rows_pickle))
    print("baseline pickle.loads: DataFrame cold %.3f s best %.3f s; list of dicts cold %.3f s best %.3f s"
          % (pk_df_cold, pk_df, pk_rows_cold, pk_rows))
    for name, data in forms.items():
        r = result_of(data)
        df_cold, df_best, df = timed(r.dataframe)
        v_cold, v_best, _ = timed(r.value)
        expected = frame if name == "packed" else frame.set_axis(range(len(frame)))
        pdt.assert_frame_equal(df, expected)
        print("%-6s %d bytes: dataframe() cold %.3f s best %.3f s (x%.2f cold, x%.2f best); "
              "value() cold %.3f s best %.3f s (x%.2f cold, x%.2f best)"
              % (name, len(data), df_cold, df_best, df_cold / pk_df_cold, df_best / pk_df,
                 v_cold, v_best, v_cold / pk_rows_cold, v_best / pk_rows))


def floor(data):
    program = os.path.join(ROOT, "build-bench", "bench_packed_columns")
    if not os.path.exists(program):
        return None
    with tempfile.NamedTemporaryFile(suffix=".zol") as f:
        f.write(data)
        f.flush()
        out = subprocess.run([program, f.name], capture_output=True, text=True, check=True).stdout
    words = out.split()
    return float(words[words.index("cold") + 1]), float(words[words.index("best") + 1])


def round_trips(n=2000):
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


if __name__ == "__main__":
    main()
    rows = make_rows(ROWS)
    packed = zw.encode(rows, packed=True)
    r = result_of(packed)
    _, df_best, _ = timed(r.dataframe)
    cpp = floor(packed)
    if cpp:
        print("C++ loop into typed columns (floor): cold %.3f s best %.3f s; dataframe() best x%.2f of it"
              % (cpp[0], cpp[1], df_best / cpp[1]))
    ours, raw = round_trips()
    print("exec round trip %.1f us, raw socket ping-pong %.1f us: x%.2f" % (ours * 1e6, raw * 1e6, ours / raw))
