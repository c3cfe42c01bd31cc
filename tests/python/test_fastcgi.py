"""A FastCGI round trip: cgi-fcgi starts the test host (linked to the FastCGI
library) on a Unix socket and forwards CGI requests to it; the runtime's CGI
layer answers in FastCGI mode, one header per request."""
import os
import signal
import subprocess
import time

import pyZOL

BUILD = os.path.dirname(os.path.dirname(os.path.abspath(pyZOL.__file__)))
HOST = os.path.join(BUILD, "zol_fcgi_host")


def request(sock, env, body=b""):
    full = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    full.update(env)
    r = subprocess.run(["cgi-fcgi", "-bind", "-connect", sock], input=body, env=full, capture_output=True,
                       timeout=30)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_round_trip_through_cgi_fcgi(tmp_path):
    assert os.access(HOST, os.X_OK), HOST
    sock = str(tmp_path / "host.sock")
    pid_file = tmp_path / "host.pid"
    env = dict(os.environ, ZOL_FCGI_PIDFILE=str(pid_file))
    subprocess.run(["cgi-fcgi", "-start", "-connect", sock, HOST], env=env, check=True, timeout=30)
    deadline = time.monotonic() + 20
    while not (pid_file.exists() and pid_file.read_text().strip()) and time.monotonic() < deadline:
        time.sleep(0.02)
    pid = int(pid_file.read_text())
    try:
        body = b"f=posted"
        first = request(sock, {"REQUEST_METHOD": "POST", "QUERY_STRING": "f=q",
                               "CONTENT_LENGTH": str(len(body))}, body)
        assert first == (b"Content-type: text/html\r\n\r\n"
                         b"fastcgi=1\nmethod=POST\nf=q\nf=posted\nserved=1\n")
        second = request(sock, {"REQUEST_METHOD": "GET", "QUERY_STRING": "f=again"})
        assert second == b"Content-type: text/html\r\n\r\nfastcgi=1\nmethod=GET\nf=again\nserved=2\n"
    finally:
        os.kill(pid, signal.SIGTERM)
