#!/usr/bin/python3
"""Baseline for bench/bench_stringlist.cpp: the same work in Python on the same
data files. Arguments: strings file (one per line, LF), 100 MB CR LF text, fields
file (one per line, LF). Prints one line per measure: name cold best (CPU seconds)."""
import csv
import io
import sys
import time


def timed(name, fn, reps=3):
    times = []
    for _ in range(reps):
        t = time.process_time()
        fn()
        times.append(time.process_time() - t)
    print(name, times[0], min(times), flush=True)


strings = open(sys.argv[1], "rb").read().split(b"\n")
timed("sort_ci", lambda: sorted(strings, key=bytes.lower, reverse=True))
timed("sort_cs", lambda: sorted(strings))
text = open(sys.argv[2], "rb").read()
lines = text.split(b"\r\n")
timed("split", lambda: text.split(b"\r\n"))
timed("join", lambda: b"\r\n".join(lines))
del text, lines
fields = open(sys.argv[3], "rb").read().decode("latin-1").split("\n")
out = io.StringIO()
csv.writer(out, quotechar="'", lineterminator="").writerow(fields)
row = out.getvalue()


def write():
    o = io.StringIO()
    csv.writer(o, quotechar="'", lineterminator="").writerow(fields)
    return o.getvalue()


timed("csv_write", write)
timed("csv_read", lambda: next(csv.reader([row], quotechar="'")))
