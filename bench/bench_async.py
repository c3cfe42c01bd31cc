#!/usr/bin/python3
"""Many small execs against the loopback server, in the same run:

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_async.py [count]

- sequential blocking exec;
- a Batch with limits 5, 50 and 500;
- asyncio with 1,000 async_exec in flight;
- the baseline: a raw asyncio socket client sending the same frames (exec, then the remove of
  its id) with the same 1,000 in flight.

Throughput is execs per second; ratios are against the raw client of the same run; the first
(cold) run and the best of three. Then the CPU an event loop spends awaiting one slow reply
(1 s), against awaiting an asyncio.Future completed from a thread with call_soon_threadsafe."""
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


def timed(f, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return times[0], min(times)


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
    server = LoopbackServer()
    try:
        client = pyZOL.Client("bench", "bench", "127.0.0.1", server.port)
        assert client.login() == 1
        cases = [("raw asyncio client, %d in flight" % IN_FLIGHT, lambda: raw_client(server.port)),
                 ("sequential blocking exec", lambda: sequential(client))]
        cases += [("Batch(%d)" % n, lambda n=n: batch(client, n)) for n in (5, 50, 500)]
        cases += [("asyncio async_exec, %d in flight" % IN_FLIGHT, lambda: with_asyncio(client))]
        results = [(name, timed(f)) for name, f in cases]
        raw_cold, raw_best = results[0][1]
        print("%d execs against the loopback server" % COUNT)
        for name, (cold, best) in results:
            print("%-36s cold %7.0f/s  best %7.0f/s   x%.2f cold  x%.2f best of the raw client"
                  % (name, COUNT / cold, COUNT / best, raw_cold / cold, raw_best / best))
        (ours_thread, ours_proc), (fut_thread, fut_proc) = idle_cpu(server, client)
        print("awaiting one 1 s reply: loop thread CPU %.3f s (process %.3f s); asyncio.Future with "
              "call_soon_threadsafe: %.3f s (process %.3f s)" % (ours_thread, ours_proc, fut_thread, fut_proc))
    finally:
        server.stop()


if __name__ == "__main__":
    main()
