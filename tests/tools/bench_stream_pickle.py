#!/usr/bin/python3
"""Baseline for bench/bench_stream.cpp: pickle.dumps / pickle.loads of the same reply-sized
table as a list of dicts (10^6 rows x 8 fields by default)."""
import pickle
import sys
import time

rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
names = ["\u4e2d\u56fd\u5e73\u5b89", "\u4e07\u79d1A", "SZ000001", "SH600000"]
table = [
    {"id": r, "open": 10.0 + (r % 1000) * 0.01, "close": 10.5 + (r % 997) * 0.01, "volume": r * 7 % 100000,
     "name": names[r % 4], "date": 45000.0 + r / 240.0, "code": names[(r + 2) % 4], "flag": r & 1}
    for r in range(rows)
]
best_w = best_r = 1e30
for _ in range(3):
    t = time.perf_counter()
    data = pickle.dumps(table, protocol=pickle.HIGHEST_PROTOCOL)
    best_w = min(best_w, time.perf_counter() - t)
    t = time.perf_counter()
    pickle.loads(data)
    best_r = min(best_r, time.perf_counter() - t)
mb = len(data) / 1e6
print("pickle bytes %d (%.1f B/row) dumps %.3f s (%.1f MB/s) loads %.3f s (%.1f MB/s, %.0f rows/s)"
      % (len(data), len(data) / rows, best_w, mb / best_w, best_r, mb / best_r, rows / best_r))
