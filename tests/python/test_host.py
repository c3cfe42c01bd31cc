"""The test host runs the runtime's whole hosting sequence in a temporary data
directory: command line, logging, crash handler, start-up, class
registrations, a drive of every registered class, and the exit callbacks."""
import os
import stat
import subprocess

import pyZOL

BUILD = os.path.dirname(os.path.dirname(os.path.abspath(pyZOL.__file__)))
HOST = os.path.join(BUILD, "zol_test_host")


def test_whole_hosting_sequence(tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    env = {k: v for k, v in os.environ.items() if k not in ("VQ_DATA_PATH", "REQUEST_METHOD")}
    r = subprocess.run([HOST, "--data-dir=" + str(data)], env=env, capture_output=True, timeout=60, cwd=tmp_path)
    out = r.stdout.decode()
    assert r.returncode == 0, out + r.stderr.decode()
    steps = [line for line in out.splitlines() if line.endswith((" ok", " FAILED"))]
    assert steps == [s + " ok" for s in ("startup", "cgi-mode", "tmemorystream", "tstringlist", "thashedstringlist",
                                         "tfilestream", "thandlestream", "tsessionman", "exiting")]
    logs = os.listdir(data / "log")
    assert any(name.startswith("zol_test_host_") and name.endswith(".log") for name in logs), logs
    report = data / "backtrace.log"
    assert stat.S_IMODE(os.stat(report).st_mode) == 0o600
    assert report.read_bytes() == b"", "no crash, no report"
    assert (data / "host_stream.bin").stat().st_size == 3
