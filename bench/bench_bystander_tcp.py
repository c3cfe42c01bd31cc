#!/usr/bin/python3
"""The largest server-request and reply shapes beside a healthy bystander client (the scaled-down forms are
tests/python/test_bystander_tcp.py):

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_bystander_tcp.py [shape ...]

- "bomb": a zlib frame of about 1 MB whose request inflates to 1 GiB (the stream size limit);
- "large": a plain server request of 900 MiB;
- "reply": a zlib reply to an exec (some 1 MB) whose data inflates to just under the 1 GiB limit;
- "reply_over": the same just over the limit (its exec ends with -4, "can't decode value").

Each shape runs in a child process: a client of one loopback server receives the frame while a
bystander client of another server times its execs. Printed per shape: the bystander's worst
wait, the time from the push to the answer of the next exec on the same client (for a reply:
the big exec's error and time), and the peak resident memory of the child."""
import json
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SHAPES = {"bomb": (5, (1 << 30) - (1 << 16)), "large": (0, 900 << 20),
          "reply": (-1, (1 << 30) - (1 << 16)), "reply_over": (-1, (1 << 30) + 1)}

CHILD = r"""
import json, os, sys, time
sys.path[:0] = [%(python)r, %(server)r]
import pyZOL
from bystander import Bystander
from harness import LoopbackServer

prop, size = int(sys.argv[1]), int(sys.argv[2])
hostile, healthy = LoopbackServer(timeout=60), LoopbackServer()
by = Bystander(healthy.port)
c = pyZOL.Client("user", "pass", "127.0.0.1", hostile.port)
assert c.login() == 1
by.start()
time.sleep(0.5)
began = time.monotonic()
if prop < 0:
    # A reply: the server compresses it piece by piece before it writes it.
    hostile.script(replies={"513": [{"zeros": size}, {"data": 7}]})
    frame, pushed = None, 0.0
    r = c.exec("big", timeout=300000)
else:
    frame = hostile.control(timeout=300, cmd="flood", kind=1026, count=1, size=size, prop=prop)["frame"]
    pushed = time.monotonic() - began
    r = c.exec("return 1;", timeout=300000)
next_exec = time.monotonic() - began
time.sleep(2)
with open("/proc/self/status") as f:
    peak = [int(l.split()[1]) // 1024 for l in f if l.startswith("VmHWM:")][0]
report = by.stop()
print(json.dumps({"frame": frame, "pushed_s": pushed, "exec": r.error(), "next_exec_s": next_exec,
                  "bystander_worst_s": report["worst"], "bystander_execs": report["count"], "peak_mib": peak}))
os._exit(0)
""" % {"python": os.path.join(ROOT, "tests", "python"), "server": os.path.join(ROOT, "tests", "server")}


def main(names):
    for name in names or list(SHAPES):
        prop, size = SHAPES[name]
        out = subprocess.run([sys.executable, "-c", CHILD, str(prop), str(size)], capture_output=True, text=True,
                             timeout=900)
        lines = out.stdout.strip().splitlines()
        print(name, lines[-1] if lines else "no report: " + out.stderr[-2000:])


if __name__ == "__main__":
    main(sys.argv[1:])
