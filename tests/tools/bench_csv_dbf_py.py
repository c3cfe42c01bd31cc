"""Python baselines of bench/bench_csv_dbf: prints "cold best peak_kib" for one mode.

    bench_csv_dbf_py.py csv-read-pandas FILE REPS    pandas.read_csv (C engine), index and header
    bench_csv_dbf_py.py csv-read-csv FILE REPS       csv.reader with each cell typed int, float or text
    bench_csv_dbf_py.py csv-write-pandas FILE REPS   DataFrame.to_csv of FILE's table to FILE.pd
    bench_csv_dbf_py.py csv-write-csv FILE REPS      csv.writer of FILE's rows to FILE.py
    bench_csv_dbf_py.py dbf-read FILE REPS           dbfread, every record loaded
"""
import csv
import resource
import sys
import time


def typed(cell):
    try:
        return int(cell)
    except ValueError:
        try:
            return float(cell)
        except ValueError:
            return cell


def run(fn, reps):
    cold, best = None, None
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        s = time.perf_counter() - t
        cold = s if cold is None else cold
        best = s if best is None or s < best else best
    return cold, best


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
    cold, best = run(fn, reps)
    print("%.6f %.6f %d" % (cold, best, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))


if __name__ == "__main__":
    main()
