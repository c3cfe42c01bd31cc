#!/usr/bin/python3
"""Baselines of bench_services, printed as "cold best" seconds per line:
  sandbox INI N: the sandbox's steps for user bob on a preloaded configparser;
  expand N: posixpath.normpath(join(cwd, p)) over the bench's N names;
  log FILE THREADS LINES: logging.FileHandler from THREADS threads."""
import configparser
import logging
import os
import posixpath
import sys
import threading
import time

REPS = 3


def timed(fn):
    times = []
    for _ in range(REPS):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return times[0], min(times)


def entries(text):
    return [e.strip().lower() for e in text.split(";") if e.strip()]


def sandbox(ini, n):
    cp = configparser.ConfigParser(interpolation=None, strict=False)
    cp.optionxform = str
    cp.read(ini)

    def get(section, key, default=""):
        return cp.get(section, key, fallback=default)

    def one(i):
        user, alias = "bob", "alias%d" % (i % 200)
        sysr = get("System Rights", "PermitUsers")
        is_super = user.lower() in entries(sysr)
        if not is_super:
            ok = alias.lower() in entries(get("FileMgr Config", "PermitRead"))
            if not ok:
                ok = user.lower() in entries(get(alias, "PermitRead"))
            if not ok:
                return None
        d = get(alias, "LinDir").strip() or get(alias, "Dir").strip()
        get(alias, "RemoteUser").strip()
        get(alias, "RemotePassword").strip()
        if not d:
            return None
        if not d.endswith("/"):
            d += "/"
        if int(get(alias, "UserPrivate", "1")):
            d += user + "/"
        return d + "f.txt"

    def run():
        for i in range(n):
            one(i)

    return timed(run)


def names(n):
    return ["a%d/b/../c%d/./d//e%d" % (i % 97, i % 13, i) for i in range(n)]


def expand(n):
    ps = names(n)
    cwd = os.getcwd()

    def run():
        for p in ps:
            posixpath.normpath(posixpath.join(cwd, p))

    return timed(run)


def log(path, threads, lines):
    def run():
        logger = logging.getLogger("bench")
        logger.handlers.clear()
        h = logging.FileHandler(path)
        h.setFormatter(logging.Formatter("pid:%(process)d tid:%(thread)d tm:%(asctime)s %(message)s"))
        logger.addHandler(h)
        logger.setLevel(logging.INFO)

        def worker():
            for i in range(lines):
                logger.info("line %d of a bench thread", i)

        ts = [threading.Thread(target=worker) for _ in range(threads)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        h.close()
        logger.handlers.clear()

    return timed(run)


def main():
    kind = sys.argv[1]
    if kind == "sandbox":
        cold, best = sandbox(sys.argv[2], int(sys.argv[3]))
    elif kind == "expand":
        cold, best = expand(int(sys.argv[2]))
    else:
        cold, best = log(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    print("%.9f %.9f" % (cold, best))


if __name__ == "__main__":
    main()
