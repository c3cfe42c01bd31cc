#!/usr/bin/python3
"""Many small execs against the C++ frame server (bench_roundtrip.py says where it comes from),
in the same run:

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_async.py [count]

- sequential blocking exec;
- a Batch with limits 5, 50 and 500;
- asyncio with 1,000 async_exec in flight;
- the baseline: a raw asyncio socket client sending the same frames (exec, then the remove of
  its id) with the same 1,000 in flight.

The cases run interleaved, three rounds. Throughput is execs per second; ratios are against the
raw client of the same round; the first (cold) round and the best; beside them the CPU per exec
of this process (every thread) and of the server. Then, against the Python loopback server
(which can hold a reply back), the CPU an event loop spends awaiting one slow reply (1 s),
against awaiting an asyncio.Future completed from a thread with call_soon_threadsafe."""
import asyncio
import os
import sys
import threading
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))
import pyZOL  # noqa: E402
import zolwire as zw  # noqa: E402
from harness import LoopbackServer  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_roundtrip import server_cpu_ns, start_server  # noqa: E402

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
CODE = "return 1;"
IN_FLIGHT = 1000


def sequential(client):
    for _ in range(COUNT):
        assert client.exec(CODE).error() == 0


def batch(client, limit):
    b = pyZOL.Batch(limit)
    for _ in range(COUNT):
        b.exec(client, CODE)
    assert sum(1 for r in b if r.error() == 0) == COUNT


def with_asyncio(client):
    async def main():
    proc, port = start_server()
    try:
        client = pyZOL.Client("bench", "bench", "127.0.0.1", port)
        assert client.login() == 1
        cases = [("raw asyncio client, %d in flight" % IN_FLIGHT, lambda: raw_client(port)),
                 ("sequential blocking exec", lambda: sequential(client))]
        cases += [("Batch(%d)" % n, lambda n=n: batch(client, n)) for n in (5, 50, 500)]
        cases += [("asyncio async_exec, %d in flight" % IN_FLIGHT, lambda: with_asyncio(client))]
        rounds = [[measure(f, proc.pid) for _, f in cases] for _ in range(3)]
    finally:
        proc.kill()
        proc.wait()
    print("%d execs against the C++ frame server, 3 interleaved rounds, load %.1f" % (COUNT, os.getloadavg()[0]))
    print("%-36s %12s %12s %8s %8s %12s %12s" % ("case", "cold /s", "best /s", "x cold", "x best", "CPU us/exec",
                                                 "server us"))
    for i, (name, _) in enumerate(cases):
        cold, best = rounds[0][i][0], min(r[i][0] for r in rounds)
        raw_cold, raw_best = rounds[0][0][0], min(r[0][0] for r in rounds)
        cpu, srv = min(r[i][1] for r in rounds), min(r[i][2] for r in rounds)
        print("%-36s %12.0f %12.0f %8.2f %8.2f %12.1f %12.1f" % (
            name, COUNT / cold, COUNT / best, raw_cold / cold, raw_best / best, cpu / COUNT * 1e6, srv / COUNT * 1e6))
    server = LoopbackServer()
    try:
        client = pyZOL.Client("bench", "bench", "127.0.0.1", server.port)
        assert client.login() == 1
        (ours_thread, ours_proc), (fut_thread, fut_proc) = idle_cpu(server, client)
        print("awaiting one 1 s reply: loop thread CPU %.3f s (process %.3f s); asyncio.Future with "
              "call_soon_threadsafe: %.3f s (process %.3f s)" % (ours_thread, ours_proc, fut_thread, fut_proc))
    finally:
        server.stop()


if __name__ == "__main__":
    main()
