"""Answers to the server's requests over TCP, beside a healthy bystander client of the same
process: a server that reads them slowly never makes the client hold more than the write queue's
bound for them, and a large answer is encoded without holding the GIL, so no other Python thread
waits for it. Each case runs in a child process with a wall limit and reports one JSON line."""
import pytest

from test_bystander_tcp import assert_bystander_fine, run_child

pytestmark = pytest.mark.timeout(180)

WRITE_QUEUE_MIB = 64


def test_answers_to_a_slow_reader_stay_within_the_write_queue_bound():
    count, size = 320, 1 << 20  # 320 MiB of answers, the server reading 1 MiB every 2 s
    report = run_child(r"""
count, size = %d, %d
answer = os.urandom(size)  # zlib cannot shrink it
calls = []
def big(*args):
    calls.append(1)
    return answer
pyZOL.register_proc("Big", big)
by.start()
hostile.must(cmd="fault", action="slow_reading", bytes=1 << 20, period=2)
gc.collect()
before = rss_mib()
hostile.must(timeout=60, cmd="flood", kind=1026, count=count, size=0, cmd_type="rdo2", cmd_text="Big")
deadline = time.monotonic() + 100
while len(calls) < count and time.monotonic() < deadline:
    time.sleep(0.05)
time.sleep(0.5)  # the last answer is built and queued
out["served"] = len(calls)
out["growth_mib"] = rss_mib() - before
out["closed"] = c.is_closed()
finish()
""" % (count, size), wall=150)
    assert report["served"] == 320, report
    # The bound, one answer taken on an empty queue, and room for the allocator and the rest.
    assert report["growth_mib"] < WRITE_QUEUE_MIB + 48, report
    # Bytes move: the connection goes on.
    assert not report["closed"]
    assert_bystander_fine(report)


# Converting the value (one copy of it) is all that may hold the GIL. On a machine like this one a
# copy into fresh memory takes 70-200 ms for 16 MiB, so the longest wait of another thread is
# compared with the answer's own time from the handler's return to the server's receipt of it:
# 0.05-0.09 of it when only the conversion holds the GIL (up to 0.26 on two CPUs shared with a
# build), 0.67-0.73 (1.3-1.5 s) when the encoding and compression hold it too.
def test_a_large_answer_is_encoded_without_the_gil():
    report = run_child(r"""
size = 16 << 20
answer = os.urandom(size)  # zlib cannot shrink it: every byte is tried
returned = {}
def huge(vid):
    returned[vid] = time.time()
    return answer
pyZOL.register_proc("Huge", huge)
pyZOL.register_proc("Small", lambda *args: 1)
def answered(vid, tries=10):
    # Each wait of the server lasts up to 5 s.
    for _ in range(tries):
        found = hostile.control(cmd="wait", kind=1026, vid=vid, brief=True)
        if found.get("ok"):
            return found["frames"]
    return []
by.start()
# Once untimed: the first answer of a thread also pays for its memory.
hostile.must(cmd="push", kind=1026, vid=4, request=dict(request("Huge"), CmdParam={"$table": [[0, 4]]}))
out["first"] = len(answered(4))
gaps = []
halt = threading.Event()
def tick():
    last = time.monotonic()
    while not halt.is_set():
        time.sleep(0.002)
        now = time.monotonic()
        gaps.append(now - last)
        last = now
ticker = threading.Thread(target=tick)
ticker.start()
time.sleep(0.3)
by.reset()
hostile.must(cmd="push", kind=1026, vid=5, request=dict(request("Huge"), CmdParam={"$table": [[0, 5]]}))
hostile.must(cmd="push", kind=1026, vid=6, request=request("Small"))
# Served in order: the small one is answered once the large one went out.
out["small"] = len(answered(6))
halt.set()
ticker.join()
out["worst"] = max(gaps)
out["bystander_during"] = by.report()
huge = answered(5)
out["huge"] = [f["length"] for f in huge]
out["build"] = huge[0]["t"] - returned[5] if huge else None
finish()
""", wall=120)
    assert report["first"] == 1 and report["small"] == 1, report
    assert len(report["huge"]) == 1 and report["huge"][0] > 16 << 20, report
    assert report["worst"] < 0.45 * report["build"], report
    assert_bystander_fine(report, 0.5)
