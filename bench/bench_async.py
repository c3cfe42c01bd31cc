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
        slots = asyncio.Semaphore(IN_FLIGHT)

        async def one():
            async with slots:
                return (await client.async_exec(CODE)).error()

        results = await asyncio.gather(*[one() for _ in range(COUNT)])
        assert results.count(0) == COUNT

    asyncio.run(main())


def raw_client(port):
    payload = zw.encode({"body": CODE, "sysparam": {"@FindRule@": 0}})

    async def main():
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        frames = zw.FrameReader()
        waiting = {}

        async def read_loop():
            while waiting or not done.is_set():
                data = await reader.read(1 << 16)
                if not data:
                    return
                for header, _ in frames.feed(data):
                    fut = waiting.pop(header.vid, None)
                    if fut is not None:
                        fut.set_result(None)

        done = asyncio.Event()
        login = asyncio.get_running_loop().create_future()
        waiting[1] = login
        reading = asyncio.ensure_future(read_loop())
        writer.write(zw.build_frame(1, 1, zw.encode({"username": "bench", "password": "bench"})))
        await login
        slots = asyncio.Semaphore(IN_FLIGHT)

        async def one(vid):
            async with slots:
                fut = asyncio.get_running_loop().create_future()
                waiting[vid] = fut
                writer.write(zw.build_frame(vid, 513, payload))
                await fut
                writer.write(zw.Header(vid, 0x80000000, 0).pack())

        await asyncio.gather(*[one(vid) for vid in range(2, COUNT + 2)])
        done.set()
        writer.close()
        await writer.wait_closed()
        reading.cancel()

    asyncio.run(main())


def measure(f, server_pid):
    """Wall, this process's CPU and the server's CPU of one run, in seconds."""
    srv, w, c = server_cpu_ns(server_pid), time.perf_counter(), time.process_time()
    f()
    return time.perf_counter() - w, time.process_time() - c, (server_cpu_ns(server_pid) - srv) * 1e-9


def idle_cpu(server, client, wait=1.0):
    server.script(replies={"513": {"delay": wait}})

    async def ours():
        t, c = time.thread_time(), time.process_time()
        await client.async_exec(CODE)
        return time.thread_time() - t, time.process_time() - c

    async def future():
        loop = asyncio.get_running_loop()
        fut = loop.create_future()
        threading.Timer(wait, lambda: loop.call_soon_threadsafe(fut.set_result, None)).start()
        t, c = time.thread_time(), time.process_time()
        await fut
        return time.thread_time() - t, time.process_time() - c

    a = asyncio.run(ours())
    b = asyncio.run(future())
    server.script()
    return a, b


def main():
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
    print("%-36s %9s %9s %7s %7s %12s %10s" % ("case", "cold /s", "best /s", "x cold", "x best", "CPU us/exec",
                                               "server us"))
    raw_cold, raw_best = rounds[0][0][0], min(r[0][0] for r in rounds)
    for i, (name, _) in enumerate(cases):
        cold, best = rounds[0][i][0], min(r[i][0] for r in rounds)
        cpu, srv = min(r[i][1] for r in rounds), min(r[i][2] for r in rounds)
        print("%-36s %9.0f %9.0f %7.2f %7.2f %12.1f %10.1f" % (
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
