"""The frames blocking requests put on the wire, read back from the loopback server's frame log:
each request frame is exactly the one the wire codec builds for its id and body, the remove of
an id follows its reply and comes before the next request, a remove with nothing behind it still
arrives, and frames of many threads and frames too large for one write arrive whole."""
import random
import threading
import time

import pytest

import zolwire as zw

pytestmark = pytest.mark.timeout(120)

HEADER_FIELDS = ("vid", "prop", "length", "event", "key_name", "word56")


def request(code):
    return zw.encode({"body": code, "sysparam": {"@FindRule@": 0}})


def expected_header(vid, code):
    """The logged header fields of the frame the wire codec builds for this request."""
    h = zw.Header.unpack(zw.build_frame(vid, 513, request(code)))
    return {"vid": vid, "prop": h.prop, "length": h.length, "event": "", "key_name": "", "word56": 0}


def log(server):
    """The received frames (the log's other entries name no request id)."""
    return [f for f in server.must(cmd="log", timeout=60)["frames"] if "vid" in f]


def sequence(frames):
    return [(f["kind"] if f["name"] != "remove" else "remove", f["vid"]) for f in frames]


def test_blocking_execs_frame_by_frame(zol_server, logged):
    codes = ["return %d;" % i for i in range(30)] + ["return '%s';" % ("x" * 500)]
    for code in codes:
        assert logged.exec(code, timeout=10000).error() == 0
    done = time.time()
    # The last remove has no request behind it to leave with: it must arrive on its own.
    zol_server.must(cmd="wait", name="remove", count=len(codes) + 1, timeout=10)
    frames = log(zol_server)
    last_remove = [f for f in frames if f["name"] == "remove"][-1]
    assert last_remove["t"] - done < 3
    assert all(f["conn"] == frames[0]["conn"] for f in frames)
    login_vid = frames[0]["vid"]
    vids = [f["vid"] for f in frames if f["kind"] == 513]
    assert sequence(frames) == [(1, login_vid), ("remove", login_vid)] + [
        step for vid in vids for step in ((513, vid), ("remove", vid))]
    for f, code in zip([f for f in frames if f["kind"] == 513], codes):
        assert {k: f[k] for k in HEADER_FIELDS} == expected_header(f["vid"], code)
        assert bytes.fromhex(f["payload_hex"]) == request(code)
    for f in frames:
        if f["name"] == "remove":
            assert (f["prop"], f["length"], f["header_only"], f["event"], f["key_name"]) == (
                zw.REMOVE_FLAG, 0, True, "", "")


def test_threads_each_remove_follows_its_own_reply(zol_server, logged):
    threads, per_thread = 8, 25
    errors = []

    def run(t):
        for i in range(per_thread):
            r = logged.exec("return %d;" % (t * 1000 + i), timeout=20000)
            if r.error() != 0:
                errors.append(r.error())

    workers = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(60)
    assert errors == []
    zol_server.must(cmd="wait", name="remove", count=threads * per_thread + 1, timeout=20)
    frames = log(zol_server)
    assert [f for f in frames if f["name"] in ("undecodable", "refused")] == []
    position = {}
    for i, f in enumerate(frames):
        position.setdefault((f["name"] == "remove", f["vid"]), []).append(i)
    requests = [f for f in frames if f["kind"] == 513]
    assert len(requests) == threads * per_thread
    for f in requests:
        assert {k: f[k] for k in HEADER_FIELDS} == expected_header(
            f["vid"], zw.decode(bytes.fromhex(f["payload_hex"]))["body"])
        removes = position.get((True, f["vid"]), [])
        assert len(removes) == 1 and removes[0] > position[(False, f["vid"])][0]


def test_request_larger_than_one_write_arrives_whole(zol_server, logged):
    rng = random.Random(36)
    # Hex digits compress to about half: several megabytes stay on the wire.
    code = "return '%s';" % "".join(rng.choice("0123456789abcdef") for _ in range(4 << 20))
    r = logged.exec(code, timeout=60000)
    assert r.error() == 0
    assert r.value()["body"] == code
    assert logged.exec("return 1;", timeout=10000).error() == 0
    zol_server.must(cmd="wait", name="remove", count=3, timeout=10)
    frames = log(zol_server)
    vids = [f["vid"] for f in frames if f["kind"] == 513]
    assert sequence(frames)[2:] == [(513, vids[0]), ("remove", vids[0]), (513, vids[1]), ("remove", vids[1])]
    assert {k: frames[2][k] for k in HEADER_FIELDS} == expected_header(vids[0], code)
