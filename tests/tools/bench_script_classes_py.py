#!/usr/bin/python3
"""Baselines for bench/bench_script_classes.cpp, run on the same data.
Prints "cold best" wall seconds of the measure named by the first argument:
  uri FILE           urlsplit + urlunsplit of every line of FILE
  stream N           N 4-byte integers written into io.BytesIO with struct,
                     then read back
  sessions DIR N K   a store that rereads and rewrites DIR/VqSessionMan.INI
                     with configparser for each of K get/release pairs,
                     with N live sessions in the file
"""
import configparser
import io
import os
import struct
import sys
import time
import urllib.parse


def timed(fn, reps=5):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    print(times[0], min(times), flush=True)


def uri(path):
    urls = open(path, encoding="latin-1").read().split("\n")
    split, unsplit = urllib.parse.urlsplit, urllib.parse.urlunsplit

    def run():
        for u in urls:
            unsplit(split(u))

    timed(run)


def stream(n):
    pack, unpack = struct.Struct("<i").pack, struct.Struct("<i").unpack

    def run():
        b = io.BytesIO()
        w = b.write
        for i in range(n):
            w(pack(i))
        b.seek(0)
        r = b.read
        for _ in range(n):
            unpack(r(4))

    timed(run, 3)


def sessions(d, n, k):
    path = os.path.join(d, "VqSessionMan.INI")
    ids = ["{%08X-0000-0000-0000-000000000000}" % i for i in range(n)]

    def load():
        c = configparser.ConfigParser(interpolation=None)
        c.optionxform = str
        c.read(path)
        return c

    def save(c):
        with open(path, "w") as f:
            c.write(f)

    c = configparser.ConfigParser(interpolation=None)
    c.optionxform = str
    for s in ("bench:Sessions", "bench:LiveSeconds", "bench:LastActive"):
        c[s] = {}
    for i in ids:
        c["bench:Sessions"][i] = "0"
        c["bench:LiveSeconds"][i] = "300"
        c["bench:LastActive"][i] = "46000.5"
    save(c)

    def bump(sid, delta):
        c = load()
        sec = c["bench:Sessions"]
        sec[sid] = str(int(sec.get(sid, "0")) + delta)
        c["bench:LastActive"][sid] = "46000.6"
        save(c)

    def run():
        for j in range(k):
            sid = ids[j % n]
            bump(sid, 1)
            bump(sid, -1)

    timed(run, 3)


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "uri":
        uri(sys.argv[2])
    elif what == "stream":
        stream(int(sys.argv[2]))
    elif what == "sessions":
        sessions(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
