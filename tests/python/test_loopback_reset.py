"""The loopback kit's reset, which every case of the network tests starts with: what an earlier
case's client still sends to the fake gateway (a begin the gateway held across the reset, the end
of a session begun before it) enters neither the new log nor the new table of sessions, and a
reply the server delayed on a connection the reset aborted counts nothing in the new state; so
that a case counts only what its own clients did."""
import http.client
import socket
import threading
import time
import urllib.parse

import pytest

import zolwire as zw

pytestmark = pytest.mark.timeout(60)

HOLD = 3.0  # seconds the gateway holds the begin: far beyond a control command


def post(server, path, token=None):
    """One POST to the gateway on a connection of its own: (status, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", server.gateway_port, timeout=HOLD + 20)
    try:
        target = "/gw/" + path + ("?token=" + urllib.parse.quote(token, safe="") if token else "")
        conn.request("POST", target, body=b"")
        reply = conn.getresponse()
        return reply.status, reply.read()
    finally:
        conn.close()


def token_of(reply):
    status, body = reply
    assert status == 200 and body.startswith(b"token="), reply
    return body[len(b"token="):].decode()


def seen(server, token):
    """What the gateway's log and table hold of the token."""
    log = server.must(cmd="gateway_log")
    return {"logged": [r["path"] for r in log["requests"] if token in (r.get("token"), r.get("issued"))],
            "open": token in log["open"]}


def test_a_begin_held_across_a_reset_opens_no_session_of_the_new_epoch(zol_server):
    zol_server.must(cmd="gateway", script={"begin_hold": HOLD})
    got = []
    t = threading.Thread(target=lambda: got.append(post(zol_server, "begin")))
    t.start()
    try:
        deadline = time.monotonic() + 10
        while zol_server.must(cmd="gateway_log")["begins"] < 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert zol_server.must(cmd="gateway_log")["begins"] == 1, "the begin did not reach the gateway"
        zol_server.must(cmd="reset")
        assert not got, "the begin was answered before the reset"
    finally:
        t.join(HOLD + 20)
    token = token_of(got[0])
    assert seen(zol_server, token) == {"logged": [], "open": False}
    # Its end, as the given-up login's thread sends it, is not the new epoch's either.
    assert post(zol_server, "end", token)[0] == 404
    assert seen(zol_server, token) == {"logged": [], "open": False}


def test_the_late_end_of_a_session_begun_before_a_reset_is_not_logged(zol_server):
    zol_server.must(cmd="gateway", script={})
    token = token_of(post(zol_server, "begin"))
    assert seen(zol_server, token) == {"logged": ["/gw/begin"], "open": True}
    zol_server.must(cmd="reset")
    assert post(zol_server, "end", token)[0] == 404
    assert post(zol_server, "push", token)[0] == 404
    assert seen(zol_server, token) == {"logged": [], "open": False}
    # A session of the new epoch is logged as before.
    fresh = token_of(post(zol_server, "begin"))
    assert post(zol_server, "end", fresh)[0] == 200
    assert seen(zol_server, fresh) == {"logged": ["/gw/begin", "/gw/end"], "open": False}


def test_a_delayed_reply_aborted_by_a_reset_leaves_the_new_in_flight_count_alone(zol_server):
    zol_server.script(replies={"513": {"delay": 5}})
    with socket.create_connection(("127.0.0.1", zol_server.port), timeout=10) as s:
        s.sendall(zw.build_frame(7, 513, zw.encode({"CmdType": "rdo2", "CmdText": "x"})))
        assert zol_server.must(cmd="wait", kind=513, vid=7)["count"] == 1
        assert zol_server.must(cmd="inflight")["now"] == 1
        zol_server.must(cmd="reset")
        assert s.recv(1) == b""  # aborted by the reset
    time.sleep(0.2)  # the delayed reply ends on the server's loop after the reset's reply
    assert zol_server.must(cmd="inflight") == {"ok": True, "now": 0, "max": 0}
