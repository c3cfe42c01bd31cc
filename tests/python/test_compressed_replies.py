"""A zlib-compressed (code 5) reply that inflates to some 200 MB, from the loopback server: the
client reads it whole within a bounded peak on each road that takes replies (a blocking exec, an
awaited one, a batch), and a second request on the same connection is answered meanwhile. The
client runs in a child process, whose peak memory is its own."""
import json
import os
import subprocess
import sys
import textwrap
import zlib

import pytest

import zolwire as zw

pytestmark = pytest.mark.timeout(300)

PLAIN = 200 << 20

CHILD = textwrap.dedent("""
    import asyncio, json, sys, threading, time
    import pyZOL
    def status_kb(field):
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith(field))
    port, size, road = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    def run_big():
        if road == "blocking":
            return c.exec("big", timeout=120000)
        if road == "async":
            return asyncio.run(c.async_exec("big", timeout=120000))
        b = pyZOL.Batch(1)
        b.exec(c, "big", key="big")
        return next(iter(b))
    c = pyZOL.Client("user", "pass", "127.0.0.1", port)
    assert c.login() == 1
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from the present size
    base = status_kb("VmRSS:")
    out = {}
    def big():
        t0, c0 = time.monotonic(), time.process_time()
        r = run_big()
        out["big_seconds"] = time.monotonic() - t0
        out["big_cpu"] = time.process_time() - c0
        out["big_error"] = r.error()
        out["peak_kb"] = status_kb("VmHWM:") - base
        v = r.value()
        out["peak_value_kb"] = status_kb("VmHWM:") - base
        out["big_ok"] = isinstance(v, bytes) and len(v) == size and v[4096:8192] == v[:4096] and v[-1:] == b"\\x01"
    t = threading.Thread(target=big)
    t.start()
    time.sleep(0.2)
    t0 = time.monotonic()
    small = c.exec("small", timeout=60000)
    out["small_seconds"] = time.monotonic() - t0
    out["small_value"] = small.value()
    t.join(180)
    print(json.dumps(out))
""")


@pytest.fixture(scope="module")
def big_stream(tmp_path_factory):
    """The big reply's stream in a file, and its compressed size: made once for every road."""
    # Pages of zeros would not show in the resident size: a pattern that deflate shrinks all the same.
    block = os.urandom(4096)
    stream = zw.encode((block * (PLAIN // 4096 + 1))[:PLAIN - 1] + b"\x01")
    compressed = len(zlib.compress(stream))
    path = tmp_path_factory.mktemp("compressed") / "big.bin"
    path.write_bytes(stream)
    return path, compressed


@pytest.mark.parametrize("road", ["blocking", "async", "batch"])
def test_large_compressed_reply_and_a_second_request(zol_server, big_stream, road):
    path, compressed = big_stream
    # The first exec gets the big reply (compressed, as the server sends any reply that shrinks),
    # the second a small one.
    zol_server.script(replies={"513": [{"data_file": str(path), "prop": 5}, {"data": 7}]})
    out = subprocess.run([sys.executable, "-c", CHILD, str(zol_server.port), str(PLAIN), road], capture_output=True,
                         timeout=240, env=os.environ)
    assert out.returncode == 0, out.stderr
    r = json.loads(out.stdout)
    print(road, compressed, r)
    assert r["big_error"] == 0 and r["big_ok"], r
    assert r["small_value"] == 7
    # Inflation makes the plain bytes once, in a block of their own beside the compressed frame,
    # and that block itself travels to the result: the plain size plus the compressed one, with
    # a margin for the allocator and the interpreter, is the peak. Each copy of the payload
    # would add the whole plain size.
    plain_kb, compressed_kb = PLAIN >> 10, compressed >> 10
    assert r["peak_kb"] < plain_kb * 13 // 10 + compressed_kb, r
    # value() of a binary makes one Python bytes object of it, and nothing more.
    assert r["peak_value_kb"] < plain_kb * 23 // 10 + compressed_kb, r
