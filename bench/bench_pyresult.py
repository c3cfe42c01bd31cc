#!/usr/bin/python3
"""Large replies into Python, against pickle in the same run: 10^6 rows x 8 fields (3 ints,
3 reals, 2 texts) in the packed and the quick-array forms.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_pyresult.py [rows]

r.dataframe() is measured against pickle.loads of the same DataFrame, r.value() against
pickle.loads of the equivalent list of dicts; the first (cold) run and the best of three."""
import os
import pickle
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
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


if __name__ == "__main__":
    main()
