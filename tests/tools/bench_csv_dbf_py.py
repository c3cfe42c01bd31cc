"""Python baselines of bench/bench_csv_dbf: prints "cold best growth_kib cpu_cold cpu_best" for one
mode: wall seconds of the first run and of the best, the growth of the peak resident memory over the
first run (from the moment the libraries are loaded), and the CPU seconds of the first and best run.

    bench_csv_dbf_py.py csv-read-pandas FILE REPS    pandas.read_csv (C engine), index and header
    bench_csv_dbf_py.py csv-read-csv FILE REPS       csv.reader with each cell typed int, float or text
    bench_csv_dbf_py.py csv-write-pandas FILE REPS   DataFrame.to_csv of FILE's table to FILE.pd
    bench_csv_dbf_py.py csv-write-csv FILE REPS      csv.writer of FILE's rows to FILE.py
    bench_csv_dbf_py.py dbf-read FILE REPS           dbfread, every record loaded
"""
import csv
import sys
import time

from proc_status import status_kib, reset_peak


def typed(cell):
    try:
        return int(cell)
    except ValueError:
        try:
            return float(cell)
        except ValueError:
            return cell


def run(fn, reps):
    cold = best = cpu_cold = cpu_best = None
    growth = -1
    for i in range(reps):
        base = reset_peak() if i == 0 else 0
        c, t = time.process_time(), time.perf_counter()
        result = fn()
        s, cs = time.perf_counter() - t, time.process_time() - c
        if i == 0:
            growth = status_kib("VmHWM:") - base
            cold, cpu_cold = s, cs
        if best is None or s < best:
            best = s
        if cpu_best is None or cs < cpu_best:
            cpu_best = cs
        del result
    return cold, best, growth, cpu_cold, cpu_best


def main():
    mode, path, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "csv-read-pandas":
        import pandas as pd
        fn = lambda: pd.read_csv(path, index_col=0, engine="c", encoding="gbk")
    elif mode == "csv-read-csv":
        def fn():
            with open(path, newline="", encoding="gbk") as f:
                r = csv.reader(f)
                head = next(r)[1:]
                table = {}
                for row in r:
                    table[typed(row[0])] = {k: typed(v) for k, v in zip(head, row[1:])}
            return table
    elif mode == "csv-write-pandas":
        import pandas as pd
        df = pd.read_csv(path, index_col=0, engine="c", encoding="gbk")
        fn = lambda: df.to_csv(path + ".pd", lineterminator="\r\n", encoding="gbk")
    elif mode == "csv-write-csv":
        with open(path, newline="", encoding="gbk") as f:
            rows = [[typed(c) for c in row] for row in csv.reader(f)]

        def fn():
            with open(path + ".py", "w", newline="", encoding="gbk") as f:
                csv.writer(f, lineterminator="\r\n").writerows(rows)
    elif mode == "dbf-read":
        import dbfread
        fn = lambda: list(dbfread.DBF(path, encoding="gbk"))
    else:
        raise SystemExit("unknown mode " + mode)
    print("%.6f %.6f %d %.6f %.6f" % run(fn, reps))


if __name__ == "__main__":
    main()
