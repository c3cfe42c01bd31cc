"""A reply whose body cannot be decoded still ends its request: a zlib body that does not
inflate, prefixed bodies whose lengths lie, a body shorter than its data header, a cipher the
client has no key for. On the blocking, awaited and batch roads, with no time-out, the request
ends at once with "can't decode value" (error -4), never with a value made of the received
bytes, and the connection (or the gateway's session) carries the next request. The client runs
in a child process with a wall limit: a reply that never reached its waiter would wait for ever."""
import json
import os
import struct
import subprocess
import sys
import zlib

import pytest

import zolwire as zw

pytestmark = pytest.mark.timeout(120)

ROADS = ["blocking", "async", "batch"]


def prefixed(plain_claimed, z):
    return struct.pack("<II", plain_claimed, len(z)) + bytes(8) + z


PLAIN = zw.data_header(513) + zw.encode({"errorno": 0, "data": 12345})
# Each damaged body with the conversion code it travels under.
DAMAGED = {
    # zlib header, then bytes that are no deflate stream
    "zlib_not_inflating": (5, bytes.fromhex("789c") + b"\xff" * 30),
    # a deflate stream cut short: it inflates to less than it promises and never ends
    "zlib_cut_short": (5, zlib.compress(PLAIN * 20)[:-9]),
    # prefixed bodies: the plain length claims less, or more, than the stream holds
    "prefixed_length_short": (8, prefixed(10, zlib.compress(PLAIN))),
    "prefixed_length_long": (8, prefixed(0x7FFFFFF0, zlib.compress(PLAIN))),
    # shorter than the 8-byte data header a body must begin with
    "shorter_than_data_header": (0, b"\x01\x02\x00\x00\x04"),
    # AES with a key the client does not have
    "cipher_without_key": (9, os.urandom(48)),
}

CHILD = r"""
import asyncio, json, sys
import pyZOL
where, cases, roads = sys.argv[1], sys.argv[2].split(","), sys.argv[3].split(",")
if where.startswith("http"):
    c = pyZOL.Client(where, "user", "pass", "", 0, "", "")
else:
    c = pyZOL.Client("user", "pass", "127.0.0.1", int(where))
assert c.login() == 1
def run(road, code):
    if road == "blocking":
        return c.exec(code)
    if road == "async":
        return asyncio.run(c.async_exec(code))
    b = pyZOL.Batch(1)
    b.exec(c, code, key="k")
    return next(iter(b))
out = {}
for road in roads:
    for case in cases:
        try:
            r = run(road, case)
            got = {"error": r.error(), "message": r.message()}
            try:
                got["value"] = repr(r.value())
            except Exception as e:
                got["value_raised"] = str(e)
        except Exception as e:
            got = {"raised": str(e)}
        nxt = run(road, "next")
        got["next"] = [nxt.error(), nxt.value()]
        out[road + "/" + case] = got
print(json.dumps(out), flush=True)
"""


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_every_reply_ends_its_request_on_every_road(zol_server, transport):
    cases = sorted(DAMAGED)
    rules = []
    for _ in ROADS:
        for case in cases:
            prop, body = DAMAGED[case]
            rules += [{"prop": prop, "body_hex": body.hex()}, {"data": 7}]
    zol_server.script(replies={"513": rules})
    where = str(zol_server.port) if transport == "tcp" else "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    p = subprocess.run([sys.executable, "-c", CHILD, where, ",".join(cases), ",".join(ROADS)],
                       capture_output=True, text=True, timeout=60, env=os.environ)
    assert p.returncode == 0, p.stderr
    # The child's one JSON line: log lines (a gateway session's end among them) may come before or after it.
    out = json.loads([line for line in p.stdout.splitlines() if line.startswith("{")][-1])
    for road in ROADS:
        for case in cases:
            got = out[road + "/" + case]
            assert got.get("error") == -4 and got.get("message") == "can't decode value", (road, case, got)
            # No value is made of the bytes received.
            assert got.get("value") in (None, "None"), (road, case, got)
            assert got["next"] == [0, 7], (road, case, got)


def test_a_damaged_admin_reply_is_no_text(zol_server):
    zol_server.script(replies={"772": [{"prop": 5, "body_hex": (bytes.fromhex("789c") + b"\xee" * 20).hex()},
                                       {"text": "fine"}]})
    child = r"""
import json, sys, pyZOL
c = pyZOL.Client("user", "pass", "127.0.0.1", int(sys.argv[1]))
assert c.login() == 1
print(json.dumps([c.admin("x"), c.admin("y")]))
"""
    p = subprocess.run([sys.executable, "-c", child, str(zol_server.port)], capture_output=True, text=True,
                       timeout=30, env=os.environ)
    assert p.returncode == 0, p.stderr
    assert json.loads(p.stdout.strip().splitlines()[-1]) == ["can't decode value", "fine"]
