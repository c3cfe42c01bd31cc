"""The test host runs the runtime's whole hosting sequence in a temporary data
directory: command line, logging, crash handler, start-up, class
registrations, a drive of every registered class, and the exit callbacks."""
import os
import stat
import subprocess

import pyZOL

BUILD = os.path.dirname(os.path.dirname(os.path.abspath(pyZOL.__file__)))
HOST = os.path.join(BUILD, "zol_test_host")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULE = os.path.abspath(pyZOL.__file__)

# A host of its own, built by the command line of docs/hosting.md: the module's start-up
# members are all it needs, without spdlog or fmt on its line.
MINIMAL_HOST = r"""
#include <cstdio>

#include "runtime/base/zol_os.h"
#include "runtime/services/logging.h"

int main(int argc, char** argv) {
  ZOL_OS::init(argc, argv, false);
  ZOL_Logging_V2::Init(argc, argv, false);
  std::printf("%s|%d|%d\n", ZOL_OS::data_dir(), ZOL_OS::is_set_data_dir(), ZOL_Logging_V2::logger_ ? 1 : 0);
  return 0;
}
"""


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


def test_host_links_the_module_not_archives():
    dynamic = subprocess.run(["readelf", "-d", HOST], capture_output=True, text=True, check=True).stdout
    assert "[%s]" % MODULE in dynamic or "[%s]" % os.path.basename(MODULE) in dynamic, dynamic
    own = subprocess.run(["nm", "--defined-only", HOST], capture_output=True, text=True, check=True).stdout.split()
    assert "ZOLThreadInitial" not in own and "ZOL_SetExiting" not in own


def test_start_up_members_are_exported():
    names = subprocess.run(["nm", "-D", "--defined-only", "-C", MODULE], capture_output=True, text=True,
                           check=True).stdout
    for name in ("ZOL_OS::init(int, char**, bool)", "ZOL_OS::data_dir()",
                 "ZOL_OS::set_data_dir(char const*)", "ZOL_Logging_V2::Init(int, char**, bool)",
                 "ZOL_Logging_V2::InitDefault(char const*, char const*)", "ZOL_Logging_V2::logger()",
                 "ZOL_Logging_V2::logger_", "ZOL_Logging_V2::sinks_", "ZOL_Logging_V2::FLAGS_v"):
        assert " " + name + "\n" in names, name
    # Only these C++ names: everything else C++ stays inside the module.
    cxx = [line.split(" ", 2)[2] for line in names.splitlines() if "::" in line]
    assert all(n.startswith(("ZOL_OS::", "ZOL_Logging_V2::", "TObject::~TObject()")) for n in cxx), cxx


def test_minimal_host_built_as_the_hosting_guide_says(tmp_path):
    src = tmp_path / "host.cpp"
    src.write_text(MINIMAL_HOST)
    exe = tmp_path / "host"
    cmd = ["g++", "-std=c++17", "-I" + ROOT, str(src), MODULE, "-lpython3.11", "-o", str(exe)]
    build = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    assert build.returncode == 0, build.stderr
    data = tmp_path / "data"
    data.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "VQ_DATA_PATH"}
    r = subprocess.run([str(exe), "--data-dir=" + str(data), "--minloglevel=2"], env=env, capture_output=True,
                       text=True, timeout=60, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.strip().splitlines()
    assert lines[-1] == "%s|1|1" % data
    assert lines[0].endswith("host start.")  # the main logger's first line, on standard output
    assert any(n.startswith("host_") and n.endswith(".log") for n in os.listdir(data / "log"))
