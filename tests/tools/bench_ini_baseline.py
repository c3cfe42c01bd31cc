"""configparser baselines of the INI benchmark (bench/bench_ini.cpp), run as a child
by it. Usage: bench_ini_baseline.py READFILE LOADFILE WRITEFILE REPS
Prints one line per figure: name, then seconds per operation of the first
(cold) repetition and of the best one."""

import configparser
import sys
import time


def parser():
    cp = configparser.RawConfigParser(delimiters=("=",), strict=False)
    cp.optionxform = str
    return cp


def timed(reps, body):
    ts = []
    for i in range(reps):
        t = time.perf_counter()
        ops = body(i)
        ts.append((time.perf_counter() - t) / ops)
    return ts[0], min(ts)


def main():
    read_file, load_file, write_file, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    cp = parser()
    cp.read(read_file)
    keys = [(s, k) for s in cp.sections() for k in cp.options(s)]

    def gets(_):
        get = cp.get
        n = 0
        for _ in range(100):
            for s, k in keys:
                get(s, k)
                n += 1
        return n

    print("get %.9g %.9g" % timed(reps, gets))

    def load(_):
        parser().read(load_file)
        return 1

    print("load %.9g %.9g" % timed(reps, load))
    w = parser()
    w.read(write_file)
    section = w.sections()[len(w.sections()) // 2]

    def write(i):
        for j in range(10):
            w.set(section, "k0", "v%d_%d" % (i, j))
            with open(write_file, "w") as f:
                w.write(f, space_around_delimiters=False)
        return 10

    print("write %.9g %.9g" % timed(reps, write))


main()
