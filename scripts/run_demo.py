#!/usr/bin/python3
"""Runs examples/demo.py against the loopback server: the server starts on an ephemeral port of
127.0.0.1, answers the demo's third request with an error, and is stopped at the end. Fails when
the demo fails or writes anything to its error output."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))
from harness import LoopbackServer  # noqa: E402


def main():
    server = LoopbackServer()
    try:
        server.must(cmd="script", script={"replies": {"513": [
            {}, {"mode": "echo"}, {"errorno": 1201, "errormsg": "语法错误：无效的代码"}]}})
        demo = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "demo.py"), "127.0.0.1",
                               str(server.port)], capture_output=True, text=True, timeout=120)
    finally:
        server.stop()
    sys.stdout.write(demo.stdout)
    if demo.stderr:
        sys.stderr.write(demo.stderr)
        return 1
    return demo.returncode


if __name__ == "__main__":
    sys.exit(main())
