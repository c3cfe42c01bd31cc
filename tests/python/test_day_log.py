"""The runtime's day log where it cannot be written: the caller is not held (a folder the user may
not write never becomes writable by waiting), and the loss is told once, among the module's own
log lines, with the file, the reason and the variable that chooses the folder."""
import datetime
import errno
import json
import os
import stat
import subprocess
import sys
import tempfile

import pytest

pytestmark = pytest.mark.timeout(120)

LINES = 20

# Writes LINES lines through the runtime's failure log and says how long they took.
CHILD = r"""
import ctypes, json, sys, time
import pyZOL
lib = ctypes.CDLL(pyZOL.__file__)
lib.WriteToLog.argtypes = [ctypes.c_char_p]
t0 = time.monotonic()
for i in range(%d):
    lib.WriteToLog(b"line %%d" %% i)
took = time.monotonic() - t0
sys.stdout.flush()
print(json.dumps({"took": took}), flush=True)
""" % LINES


def day_names():
    """Today's day file and tomorrow's, so that a set-up never races midnight."""
    today = datetime.date.today()
    return [d.strftime("%Y-%m-%d.log") for d in (today, today + datetime.timedelta(days=1))]


def run_child(data, user=None):
    env = dict(os.environ, VQ_DATA_PATH=str(data))
    r = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=60,
                       user=user, cwd="/")
    assert r.returncode == 0, r.stdout + r.stderr
    out = r.stdout.splitlines()
    return json.loads(out[-1])["took"], out[:-1], r.stderr


@pytest.fixture
def world_dir():
    """A folder of the test's own that another user may enter (pytest's own are the owner's only)."""
    with tempfile.TemporaryDirectory() as d:
        os.chmod(d, 0o755)
        yield d


def not_writable(base):
    """A data folder its user may not write: root's, entered as nobody (root writes anywhere)."""
    data = os.path.join(base, "data")
    os.mkdir(data, 0o755)
    if os.geteuid() == 0:
        return data, 65534, errno.EACCES
    os.chmod(data, 0o555)
    return data, None, errno.EACCES


def log_is_a_file(base):
    data = os.path.join(base, "data")
    os.mkdir(data)
    open(os.path.join(data, "log"), "w").close()
    return data, None, errno.ENOTDIR


def disk_full(base):
    """The day file leads to /dev/full: it opens, and the write fails."""
    data = os.path.join(base, "data")
    os.makedirs(os.path.join(data, "log"))
    for name in day_names():
        os.symlink("/dev/full", os.path.join(data, "log", name))
    return data, None, errno.ENOSPC


def parent_is_a_file(base):
    """A data folder that can never be made: its parent is a regular file."""
    open(os.path.join(base, "afile"), "w").close()
    return os.path.join(base, "afile", "sub"), None, errno.ENOTDIR


@pytest.mark.parametrize("setup", [not_writable, log_is_a_file, disk_full, parent_is_a_file])
def test_a_line_the_log_cannot_take_costs_no_pause_and_is_told_once(world_dir, setup):
    data, user, err = setup(world_dir)
    took, out, stderr = run_child(data, user)
    # Twenty lines lost used to cost 0.45 s each (ten opens 50 ms apart): 9 s.
    assert took < 2.0, (took, out, stderr)
    told = [line for line in out if "day log" in line]
    path = os.path.join(data, "log", datetime.date.today().strftime("%Y-%m-%d.log"))
    want = "the day log cannot be written at %s (%s): its lines are lost; VQ_DATA_PATH names a folder to hold it" % (
        path, os.strerror(err))
    assert len(told) == 1 and told[0].endswith("[console] [warning] " + want), (out, stderr)
    assert stderr == ""


def test_a_log_that_takes_the_lines_tells_nothing(world_dir):
    data = os.path.join(world_dir, "data")
    took, out, stderr = run_child(data)
    assert out == [] and stderr == ""
    logs = os.listdir(os.path.join(data, "log"))
    text = b"".join(open(os.path.join(data, "log", n), "rb").read() for n in logs)
    assert [l.rsplit(b" ", 2)[-2:] for l in text.splitlines()] == [[b"line", b"%d" % i] for i in range(LINES)]
