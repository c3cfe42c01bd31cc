#!/usr/bin/python3
"""What an await costs while it waits, against the loopback server:

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_await_idle.py [rounds]

- idle: one async_exec whose reply the server holds back 2 s; the process CPU per waiting
  second (goal: at most 0.02 s), against the baseline of an asyncio.Future that a thread
  completes with call_soon_threadsafe after the same 2 s, and against a loop that polls a
  flag on every iteration (what a bare yield of None costs);
- concurrent: 1,000 async_exec in flight at once, each reply held back 0.5 s: wall and CPU
  time, against 1,000 Futures completed from a thread after 0.5 s.

Rounds are interleaved (ours, baseline, polling, ...); the first (cold) round and the best
are reported, CPU time beside wall time."""
import asyncio
import os
import sys
import threading
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))
import pyZOL  # noqa: E402
from harness import LoopbackServer  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
IDLE = 2.0
CONCURRENT = 1000
HOLD = 0.5


def measured(coro_fn):
    """(wall s, CPU s) of running coro_fn() on a fresh loop."""
    async def main():
        cpu, wall = time.process_time(), time.monotonic()
        await coro_fn()
        return time.monotonic() - wall, time.process_time() - cpu

    return asyncio.run(main())


def ours_idle(client):
    async def one():
        assert (await client.async_exec("return 1;")).error() == 0

    return measured(one)


def future_idle():
    async def one():
        loop = asyncio.get_running_loop()
        f = loop.create_future()
        threading.Timer(IDLE, lambda: loop.call_soon_threadsafe(f.set_result, None)).start()
        await f

    return measured(one)


def polling_idle():
    async def one():
        flag = threading.Event()
        threading.Timer(IDLE, flag.set).start()
        while not flag.is_set():
            await asyncio.sleep(0)

    return measured(one)


def ours_concurrent(client):
    async def many():
        rs = await asyncio.gather(*[client.async_exec("return 1;") for _ in range(CONCURRENT)])
        assert [r.error() for r in rs] == [0] * CONCURRENT

    return measured(many)


def future_concurrent():
    async def many():
        loop = asyncio.get_running_loop()
        fs = [loop.create_future() for _ in range(CONCURRENT)]

        def complete():
            for f in fs:
                loop.call_soon_threadsafe(f.set_result, None)

        threading.Timer(HOLD, complete).start()
        await asyncio.gather(*fs)

    return measured(many)


def report(name, runs, per_second=None):
    cold, best = runs[0], min(runs)
    line = "%-28s cold %6.3f s wall %6.3f s CPU | best %6.3f s wall %6.3f s CPU" % (name, *cold, *best)
    if per_second:
        line += " | CPU per waiting second: cold %.4f best %.4f" % (cold[1] / cold[0], min(c / w for w, c in runs))
    print(line)


def main():
    server = LoopbackServer()
    try:
        client = pyZOL.Client("user", "pass", "127.0.0.1", server.port)
        assert client.login() == 1
        idle = {"ours": [], "future": [], "polling": []}
        for _ in range(ROUNDS):
            server.must(cmd="script", script={"replies": {"513": {"delay": IDLE}}})
            idle["ours"].append(ours_idle(client))
            idle["future"].append(future_idle())
            idle["polling"].append(polling_idle())
        print("idle await of %.1f s" % IDLE)
        report("  async_exec", idle["ours"], True)
        report("  Future + call_soon_threadsafe", idle["future"], True)
        report("  polling every iteration", idle["polling"], True)
        many = {"ours": [], "future": []}
        for _ in range(ROUNDS):
            server.must(cmd="script", script={"replies": {"513": {"delay": HOLD}}})
            many["ours"].append(ours_concurrent(client))
            many["future"].append(future_concurrent())
        print("%d concurrent awaits, replies held %.1f s" % (CONCURRENT, HOLD))
        report("  async_exec", many["ours"])
        report("  Futures from a thread", many["future"])
        assert client.task_list() == []
    finally:
        server.stop()


if __name__ == "__main__":
    main()
