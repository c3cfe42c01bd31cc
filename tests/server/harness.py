"""The loopback server as a child process, for pytest: started on 127.0.0.1 with an
ephemeral port, driven through its control channel, stopped and reaped at the end."""
import json
import os
import select
import signal
import subprocess
import time

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zolserver.py")


class LoopbackServer:
    def __init__(self, timeout=20, host="127.0.0.1", port=0):
        self.proc = subprocess.Popen(["/usr/bin/python3", SCRIPT, "--port", str(port), "--host", host, "--control"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buf = b""
        first = self._readline(timeout)
        if not first:
            self.stop()
            raise RuntimeError("loopback server did not start")
        first = json.loads(first)
        self.port = first["port"]
        self.gateway_port = first["gateway_port"]

    def _readline(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    return None
                self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line

    def control(self, timeout=10, **cmd):
        """One command; its reply as a dict. Raises when the server does not answer."""
        self.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.proc.stdin.flush()
        line = self._readline(timeout)
        if line is None:
            raise TimeoutError("no answer to %r" % cmd)
        return json.loads(line)

    def must(self, **cmd):
        answer = self.control(**cmd)
        assert answer.get("ok"), (cmd, answer)
        return answer

    def script(self, **script):
        return self.must(cmd="script", script=script)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.control(timeout=3, cmd="stop")
            except (OSError, TimeoutError, ValueError):
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.send_signal(signal.SIGKILL)
                self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
