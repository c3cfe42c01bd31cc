#!/usr/bin/python3
"""Loopback ZOL server for the tests and the demo: answers every message kind the client
sends, from a script that a test sets, and logs every frame it receives.

    /usr/bin/python3 tests/server/zolserver.py --port N [--control]

--port 0 takes an ephemeral port; --host picks another loopback address. The first line on standard output is a JSON object
with the port. With --control, standard input takes one JSON command per line and
each gets one JSON reply line on standard output (see Control below). The server
listens on 127.0.0.1 (or another address of 127.0.0.0/8) only.

Replies follow the script (command "script"); without one the server accepts every
login, answers exec with canned market data for a known "StockID" or else echoes the
request, keeps stored keys in memory and answers admin texts. A rule's "body_hex"
sends that body unchanged under the rule's "prop", for bodies that do not decode; "zeros" answers
with a zlib reply (code 5) whose data is a binary of that many zero bytes, compressed piece by
piece (a small frame that inflates to a large reply).
Command "flood" pushes many server requests of one frame (or one large or zlib-bomb frame),
"fault" with "stop_reading" makes the server stop reading a connection, with "slow_reading" read
"bytes" every "period" seconds (bytes move, slowly), with "half_close" end its sending side only;
"wait" with "brief" leaves the frames' bodies out of its reply, and with "tail_sha256": n gives each
frame the SHA-256 of its payload's last n bytes instead (a large answer checked whole without its
bytes on the control channel).
"""
import argparse
import asyncio
import datetime
import hashlib
import json
import os
import socket
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import zolwire as zw  # noqa: E402
from zolgateway import Gateway  # noqa: E402

BUSY_TEXT = "无法执行太多的在线任务。"

# ---------------------------------------------------------------- canned market data

_DAY0 = datetime.date(1899, 12, 30)


def _day(y, m, d):
    return float((datetime.date(y, m, d) - _DAY0).days)


MARKET = {
    "SH600000": [(_day(2024, 1, d), o, o + 0.3, o - 0.2, o + 0.1, 1000 * d) for d, o in
                 ((2, 7.10), (3, 7.20), (4, 7.15), (5, 7.30), (8, 7.25))],
    "SZ000001": [(_day(2024, 1, d), o, o + 0.5, o - 0.4, o - 0.1, 2000 * d) for d, o in
                 ((2, 9.40), (3, 9.55), (4, 9.35), (5, 9.60), (8, 9.70))],
}


def market_rows(stock):
    return [{"date": r[0], "open": round(r[1], 2), "high": round(r[2], 2), "low": round(r[3], 2),
             "close": round(r[4], 2), "vol": r[5]} for r in MARKET.get(stock, [])]


# ---------------------------------------------------------------- JSON form of values

def to_json(v):
    """Values as JSON: plain where JSON has the kind, else a one-key object "$kind"."""
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, zw.I64):
        return {"$int64": int(v)}
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        return v if v == v and abs(v) != float("inf") else {"$real": repr(v)}
    if isinstance(v, zw.Interned):
        return {"$interned": str(v)}
    if isinstance(v, zw.WStr):
        return {"$wide": str(v)}
    if isinstance(v, str):
        return v
    if isinstance(v, (bytes, bytearray)):
        return {"$bin": bytes(v).hex()}
    if isinstance(v, dict):
        if all(isinstance(k, str) and not k.startswith("$") for k in v):
            return {k: to_json(x) for k, x in v.items()}
        return {"$table": [[to_json(k), to_json(x)] for k, x in v.items()]}
    if isinstance(v, list):
        return [to_json(x) for x in v]
    if isinstance(v, zw.Matrix):
        return {"$matrix": {"headers": to_json(v.headers), "rows": to_json(v.rows)}}
    if isinstance(v, zw.FixedMatrix):
        return {"$fixed": {"type": v.etype, "dims": list(v.dims), "values": list(v.values)}}
    if isinstance(v, zw.Graph):
        return {"$graph": {"kind": v.kind, "name": v.name.hex(), "table": to_json(v.table), "rows": to_json(v.rows)}}
    if isinstance(v, zw.GraphGroup):
        return {"$group": {"first": to_json(v.first), "second": to_json(v.second)}}
    if isinstance(v, zw.AnyRecord):
        return {"$any": {"type": v.type_name, "content": to_json(v.content)}}
    return {"$repr": repr(v)}


def from_json(j):
    """The inverse of to_json, plus {"$packed": v} and {"$quick": v} for a table written
    in a compact form, {"$raw": hex} for stream bytes as they are, {"$tag": n}."""
    if isinstance(j, list):
        return [from_json(x) for x in j]
    if not isinstance(j, dict):
        return j
    if len(j) == 1:
        (k, x), = j.items()
        if k == "$int64":
            return zw.I64(x)
        if k == "$real":
            return float(x)
        if k == "$interned":
            return zw.Interned(x)
        if k == "$wide":
            return zw.WStr(x)
        if k == "$bin":
            return bytes.fromhex(x)
        if k == "$table":
            return {from_json(a): from_json(b) for a, b in x}
        if k == "$matrix":
            return zw.Matrix(from_json(x["headers"]), from_json(x["rows"]))
        if k == "$fixed":
            return zw.FixedMatrix(x["type"], x["dims"], x["values"])
        if k == "$graph":
            return zw.Graph(x["kind"], bytes.fromhex(x["name"]), from_json(x["table"]), from_json(x["rows"]))
        if k == "$group":
            return zw.GraphGroup(from_json(x["first"]), from_json(x["second"]))
        if k == "$any":
            return zw.AnyRecord(x["type"], from_json(x["content"]))
        if k == "$packed":
            return zw.Raw(zw.encode(from_json(x), packed=True))
        if k == "$quick":
            return zw.Raw(zw.encode(from_json(x), quick=True))
        if k == "$raw":
            return zw.Raw(bytes.fromhex(x))
        if k == "$tag":
            return zw.Tag(x)
    return {k: from_json(x) for k, x in j.items()}


# ---------------------------------------------------------------- a zlib reply of zeros

def _zeros_head(kind, n):
    """The plain body of a reply {"errorno": 0, "data": <binary of n zero bytes>} up to its zeros."""
    sentinel = b"\xa5" * 64
    plain = zw.data_header(kind) + zw.encode({"errorno": 0, "data": zw.encode(sentinel)})
    head = plain[:plain.index(sentinel)]
    lengths = b"\x0b" + struct.pack("<I", len(sentinel) + 5) + b"\x0b" + struct.pack("<I", len(sentinel))
    assert plain.endswith(sentinel) and head.endswith(lengths), "the stream format of a binary changed"
    return head[:-len(lengths)] + b"\x0b" + struct.pack("<I", n + 5) + b"\x0b" + struct.pack("<I", n)


def flood_frame(vid, kind, size, prop=0, cmd_type="RunningData", cmd_text="flood"):
    """One frame of a flood: "size" zero bytes as an echo's text (kind 1025), else as the
    "CmdData" of a request."""
    if kind == 1025:
        payload = b"\0" * size
    else:
        request = {"CmdType": cmd_type, "CmdText": cmd_text, "CmdData": bytes(size)}
        payload = struct.pack("<I", 0) + zw.encode(request)
    return zw.build_frame(vid, kind, payload, prop=prop)


def zeros_reply_body(kind, n):
    """That reply's body compressed with zlib, without ever holding the n plain bytes."""
    small = 1000
    assert _zeros_head(kind, small) + bytes(small) == \
        zw.data_header(kind) + zw.encode({"errorno": 0, "data": zw.encode(bytes(small))})
    z = zlib.compressobj()
    out = [z.compress(_zeros_head(kind, n))]
    chunk = memoryview(bytes(1 << 20))
    left = n
    while left:
        k = min(left, len(chunk))
        out.append(z.compress(chunk[:k]))
        left -= k
    out.append(z.flush())
    return b"".join(out)


# ---------------------------------------------------------------- server

def _payload_json(kind, payload):
    """The decoded payload of a received frame for the log, or None."""
    try:
        if kind == 772:
            return payload.split(b"\0", 1)[0].decode("gbk", "replace")
        if kind == 1026:
            n = payload[5]
            value, _ = zw.decode_prefix(payload, 6 + n)
            return {"word": struct.unpack_from("<I", payload)[0], "cmdtype": payload[6:6 + n].decode("gbk", "replace"),
                    "result": to_json(value)}
        if kind == 1025:
            return payload.decode("gbk", "replace")
        return to_json(zw.decode(payload)) if payload else None
    except (zw.ZolWireError, IndexError, struct.error):
        return None


class Conn(asyncio.Protocol):
    def __init__(self, server):
        self.server = server
        self.reader = zw.FrameReader()
        self.transport = None
        self.id = None
        self.silent = False
        self.split = 0
        self.coalesce = 0
        self.pending_out = []
        self.held = []
        self.read_budget = None  # slow reading: bytes left to read this period
        self.tasks = set()

    # -- transport events

    def connection_made(self, transport):
        self.transport = transport
        self.epoch = self.server.epoch
        self.id = self.server.add_conn(self)
        for f in self.server.take_faults("accept"):
            self.apply_fault(f)

    def connection_lost(self, exc):
        self.server.drop_conn(self)
        for t in self.tasks:
            t.cancel()

    def data_received(self, data):
        if self.read_budget is not None:
            self.read_budget -= len(data)
            if self.read_budget <= 0:
                self.transport.pause_reading()
        try:
            frames = self.reader.feed(data)
        except zw.ZolWireError as e:
            self.server.note({"conn": self.id, "name": "refused", "error": str(e)})
            self.abort()
            return
        for header, body in frames:
            self.frame(header, body)

    # -- writing, with the faults that shape it

    def write(self, data):
        if self.silent or self.transport is None or self.transport.is_closing():
            return
        if self.coalesce:
            self.pending_out.append(data)
            if len(self.pending_out) >= self.coalesce:
                self.transport.write(b"".join(self.pending_out))
                self.pending_out = []
            return
        if self.split:
            self.spawn(self.write_split(data))
            return
        self.transport.write(data)

    async def write_split(self, data):
        for i in range(0, len(data), self.split):
            if self.transport.is_closing():
                return
            self.transport.write(data[i:i + self.split])
            await asyncio.sleep(0.002)

    async def read_slowly(self, budget, period):
        while not self.transport.is_closing():
            self.read_budget = budget
            self.transport.resume_reading()
            await asyncio.sleep(period)

    def spawn(self, coro):
        t = asyncio.ensure_future(coro)
        self.tasks.add(t)
        t.add_done_callback(self.tasks.discard)

    def abort(self):
        if self.transport and not self.transport.is_closing():
            self.transport.abort()

    def apply_fault(self, f):
        action = f["action"]
        if action == "close":
            self.transport.close()
        elif action == "reset":
            sock = self.transport.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.transport.abort()
        elif action == "half_close":
            # Ends the server's sending side only (reading goes on, or stays paused).
            self.transport.write_eof()
        elif action == "silence":
            self.silent = True
        elif action == "stop_reading":
            self.transport.pause_reading()
        elif action == "slow_reading":
            self.spawn(self.read_slowly(int(f.get("bytes", 1 << 20)), float(f.get("period", 2))))
        elif action == "bad_magic":
            self.transport.write(b"dBuX" + zw.heartbeat_frame()[4:])
        elif action == "oversized":
            self.transport.write(zw.Header(f.get("vid", 0), 0, f.get("length", 0x7FFFFFFF)).pack())
        elif action == "negative":
            self.transport.write(zw.Header(f.get("vid", 0), 0, -1).pack())
        elif action == "split":
            self.split = max(1, int(f.get("size", 1)))
        elif action == "coalesce":
            self.coalesce = max(1, int(f.get("count", 2)))
        elif action == "raw":
            self.transport.write(bytes.fromhex(f["hex"]))
        else:
            self.server.note({"conn": self.id, "name": "refused", "error": "unknown fault " + action})

    # -- frames

    def frame(self, header, body):
        srv = self.server
        entry = {"t": time.time(), "conn": self.id, "vid": header.vid, "prop": header.prop, "length": header.length,
                 "event": header.event.decode("latin-1"), "key_name": header.key_name.decode("latin-1"),
                 "word56": struct.unpack_from("<I", header.key_field, 36)[0],
                 "header_only": header.length == 0}
        if header.length == 0:
            entry.update(kind=None, name="heartbeat" if header.prop == 0 else "remove")
            srv.log_frame(entry)
            return
        try:
            plain = zw.decode_body(header.prop, body)
            kind, version, flags = zw.parse_data_header(plain)
        except zw.ZolWireError as e:
            entry.update(kind=None, name="undecodable", error=str(e))
            srv.log_frame(entry)
            return
        payload = plain[zw.DATA_HEADER_SIZE:]
        entry.update(kind=kind, name=zw.kind_name(kind), version=version, flags=flags,
                     body=_payload_json(kind, payload), payload_hex=payload.hex())
        srv.log_frame(entry)
        for f in srv.take_faults("request", kind):
            self.apply_fault(f)
            if f["action"] in ("close", "reset"):
                return
        self.dispatch(header, kind, payload)

    def reply(self, header, kind, payload, rule=None, vid=None, track=False):
        rule = rule or {}
        script = self.server.script
        prop = rule.get("prop", script.get("reply_prop"))
        key = rule.get("key_hex", script.get("reply_key_hex"))
        if "body_hex" in rule:
            # A body sent exactly as given under the rule's conversion code, damaged as a test wants it.
            body = bytes.fromhex(rule["body_hex"])
            frame = zw.Header(header.vid if vid is None else vid, prop or 0, len(body)).pack() + body
        elif "zeros" in rule:
            body = zeros_reply_body(kind, int(rule["zeros"]))
            frame = zw.Header(header.vid if vid is None else vid, 5, len(body)).pack() + body
        else:
            frame = zw.build_frame(header.vid if vid is None else vid, kind, payload, prop=prop,
                                   key_name=rule.get("key_name", script.get("reply_key_name", "")).encode(),
                                   word80=rule.get("word80", 0), key=bytes.fromhex(key) if key else None)
        delay = rule.get("delay", 0)
        if track:
            self.server.enter()
        if rule.get("hold"):
            self.held.append((header.vid, frame, track))
            if len(self.held) >= rule["hold"]:
                held, self.held = self.held, []
                for _, f, t in reversed(held):
                    self.written(f, t)
            return
        if delay:
            # Marked now: a cancel in the same read must find it.
            self.server.delayed[(self.id, header.vid)] = True
            self.spawn(self.later(header.vid, frame, delay, track))
        else:
            self.written(frame, track)
            trail = rule.get("trail")
            if trail:
                # "trail": {"count", "size"}: that many plain replies nobody waits for (vid 0, a
                # request of "size" zero bytes as the flood command builds it), written in the same
                # turn right behind this one, so that they reach the client while it still reads it.
                extra = flood_frame(0, kind, int(trail["size"]))
                for _ in range(int(trail["count"])):
                    self.written(extra, False)

    def written(self, frame, track):
        if track:
            self.left()
        self.write(frame)

    def left(self):
        # A connection aborted by a reset ends its replies after it: they are not the new state's.
        if self.epoch == self.server.epoch:
            self.server.leave()

    async def later(self, vid, frame, delay, track):
        try:
            await asyncio.sleep(delay)
        finally:
            # A request whose reply is cancelled or lost with its connection is no longer in flight.
            sent = self.server.delayed.pop((self.id, vid), False)
            if track:
                self.left()
        if sent:
            self.write(frame)

    def dispatch(self, header, kind, payload):
        srv = self.server
        rule = srv.next_rule(kind)
        mode = rule.get("mode", "reply")
        if mode == "none":
            return
        if "payload_hex" in rule:
            return self.reply(header, rule.get("kind", kind), bytes.fromhex(rule["payload_hex"]), rule)
        if rule.get("unknown_vid"):
            rule = dict(rule)
            self.reply(header, kind, zw.encode({"errorno": 0}), rule, vid=header.vid + 100000)
        try:
            request = zw.decode(payload) if payload and kind not in (772, 1026, 1025) else None
        except zw.ZolWireError:
            request = None
        if kind == 1:
            return self.reply(header, kind, zw.encode(srv.login(request, rule)), rule)
        if kind == 769:
            # A background run is only acknowledged.
            srv.add_background(request)
            body = {"errorno": -1, "errormsg": BUSY_TEXT} if mode == "busy" else srv.envelope(rule)
            return self.reply(header, kind, zw.encode(body), rule)
        if kind == 513:
            return self.reply(header, kind, zw.encode(srv.exec_reply(request, rule, mode)), rule, track=True)
        if kind == 514:
            # Cancel: the cancelled request's reply, when it is still waiting, is dropped.
            srv.delayed.pop((self.id, header.vid), None)
            return
        if kind == 3 or kind == 2 or kind == 771:
            if kind == 771:
                srv.stop_background(request)
            return self.reply(header, kind, zw.encode(srv.envelope(rule)), rule)
        if kind == 4:
            body = srv.envelope(rule)
            body["datetime"] = rule.get("datetime", time.strftime("%Y-%m-%d %H:%M:%S"))
            return self.reply(header, kind, zw.encode(body), rule)
        if kind == 770:
            return self.reply(header, kind, zw.encode(srv.list_background(rule)), rule)
        if kind == 772:
            text = payload.split(b"\0", 1)[0]
            answer = rule.get("text")
            answer = answer.encode("gbk") if answer is not None else b"ok: " + text
            return self.reply(header, kind, answer + b"\0", rule)
        if kind in (257, 258, 259, 262):
            return self.reply(header, kind, zw.encode(srv.storage(kind, request, rule)), rule)
        if kind in (1025, 1026):
            return
        self.reply(header, kind, zw.encode({"errorno": -1, "errormsg": "unsupported message kind %d" % kind}), rule)


class Server:
    gateway = None  # the fake HTTP gateway, set by main
    epoch = 0  # counts the resets

    def __init__(self):
        self.script = {}
        self.rules = {}
        self.conns = {}
        self.next_id = 1
        self.frames = []
        self.faults = []
        self.delayed = {}
        self.store = {}
        self.background = {}
        self.next_handle = 1.0
        self.stamp = 0
        self.waiters = []
        self.inflight = 0
        self.inflight_max = 0

    # -- bookkeeping

    def add_conn(self, c):
        cid = self.next_id
        self.next_id += 1
        self.conns[cid] = c
        self.note({"conn": cid, "name": "accepted"})
        return cid

    def drop_conn(self, c):
        # A connection dropped by a reset belongs to the state before it.
        if self.conns.get(c.id) is c:
            del self.conns[c.id]
            self.note({"conn": c.id, "name": "closed"})

    # Exec requests received and not answered yet, and the most there ever were at once.
    def enter(self):
        self.inflight += 1
        self.inflight_max = max(self.inflight_max, self.inflight)

    def leave(self):
        self.inflight -= 1

    def note(self, entry):
        entry.setdefault("t", time.time())
        self.frames.append(entry)
        self.wake()

    def log_frame(self, entry):
        self.frames.append(entry)
        self.wake()

    def wake(self):
        for fut in self.waiters:
            if not fut.done():
                fut.set_result(None)
        self.waiters = []

    def take_faults(self, when, kind=None):
        out = []
        for f in list(self.faults):
            if f["when"] == when and (kind is None or f.get("kind") in (None, kind)):
                out.append(f)
                self.faults.remove(f)
        return out

    def next_rule(self, kind):
        rules = self.rules.get(kind)
        if not rules:
            return {}
        return rules.pop(0) if len(rules) > 1 else rules[0]

    # -- answers

    @staticmethod
    def envelope(rule):
        body = {"errorno": rule.get("errorno", 0)}
        if rule.get("errormsg"):
            body["errormsg"] = rule["errormsg"]
        return body

    def login(self, request, rule):
        cfg = dict(self.script.get("login", {}))
        cfg.update(rule)
        users = cfg.get("users")
        user = request.get("username") if isinstance(request, dict) else None
        password = request.get("password") if isinstance(request, dict) else None
        refused = not isinstance(request, dict) or (users is not None and users.get(user) != password)
        if refused:
            body = {"errorno": cfg.get("refuse_errorno", -1), "errormsg": cfg.get("refuse_errormsg", "invalid user or password")}
        else:
            body = self.envelope(cfg)
        body["usercfg"] = cfg.get("usercfg", "")
        return body

    def exec_reply(self, request, rule, mode):
        if mode == "busy":
            return {"errorno": -1, "errormsg": BUSY_TEXT}
        body = self.envelope(rule)
        if body["errorno"]:
            return body
        sysparam = request.get("sysparam", {}) if isinstance(request, dict) else {}
        stock = sysparam.get("StockID") if isinstance(sysparam, dict) else None
        if "data_hex" in rule:
            data = bytes.fromhex(rule["data_hex"])
        elif "data_file" in rule:
            # A reply too large for the control pipe: the stream's bytes from a file.
            with open(rule["data_file"], "rb") as f:
                data = f.read()
        elif "data" in rule:
            data = zw.encode(from_json(rule["data"]), packed=rule.get("packed", False), quick=rule.get("quick", False))
        elif mode == "echo" or stock not in MARKET:
            data = zw.encode(request)
        else:
            data = zw.encode(market_rows(stock), quick=True)
        body["data"] = data
        if "env_hex" in rule:
            body["env"] = bytes.fromhex(rule["env_hex"])
        elif "env" in rule:
            body["env"] = zw.encode(from_json(rule["env"]))
        return body

    def add_background(self, request):
        name = request.get("sysparam", {}).get("ResultName", "") if isinstance(request, dict) else ""
        self.background[self.next_handle] = (name if isinstance(name, str) else "", int(time.time()))
        self.next_handle += 1

    def stop_background(self, request):
        if isinstance(request, dict):
            self.background.pop(request.get("FuncHandle"), None)

    def list_background(self, rule):
        body = self.envelope(rule)
        items = list(self.background.items())
        now = int(time.time())
        body["FuncHandle"] = [h for h, _ in items]
        body["FuncName"] = [n for _, (n, _) in items]
        body["SubmitTime"] = [t for _, (_, t) in items]
        body["ElapsedTime"] = [now - t for _, (_, t) in items]
        return body

    def storage(self, kind, request, rule):
        if rule.get("errorno"):
            return self.envelope(rule)
        if not isinstance(request, dict) or not isinstance(request.get("type"), int):
            return {"errorno": -1, "errormsg": "bad request"}
        t = request["type"]
        name = request.get("keyname")
        if kind == 259:
            keys = sorted((k, v) for k, v in self.store.items() if k[0] == t)
            body = {"type": t, "lastmodified": [v[1] for _, v in keys]}
            if any(v[2] for _, v in keys):
                body["datetime"] = [v[2] for _, v in keys]
            body["key"] = [k[1] for k, _ in keys]
            return body
        if not isinstance(name, str):
            return {"errorno": -1, "errormsg": "bad key name"}
        if kind == 258:
            data = request.get("data")
            if not isinstance(data, bytes):
                return {"errorno": -1, "errormsg": "no data"}
            self.stamp += 1
            when = request.get("datetime", 0.0)
            self.store[(t, name)] = (data, self.stamp, when if isinstance(when, float) else 0.0)
            body = {"type": t, "lastmodified": self.stamp, "keyname": name}
            if self.store[(t, name)][2]:
                body["datetime"] = self.store[(t, name)][2]
            return body
        item = self.store.get((t, name))
        if item is None:
            return {"errorno": -2, "errormsg": "key not found: %s" % name}
        if kind == 262:
            del self.store[(t, name)]
            return {"type": t, "keyname": name}
        body = {"type": t, "lastmodified": item[1], "keyname": name}
        if item[2]:
            body["datetime"] = item[2]
        body["data"] = item[0]
        return body

    # -- control

    def matching(self, cmd):
        """Log entries with every field that the command names; frames only when it names none."""
        keys = [k for k in ("kind", "vid", "header_only", "name", "conn") if k in cmd]
        return [f for f in self.frames
                if all(f.get(k) == cmd[k] for k in keys) and (keys and keys != ["conn"] or "vid" in f)]

    async def control(self, cmd):
        c = cmd.get("cmd")
        if c == "script":
            self.script = cmd.get("script", {})
            self.rules = {int(k): list(v) if isinstance(v, list) else [v]
                          for k, v in self.script.get("replies", {}).items()}
            return {"ok": True}
        if c == "log":
            frames = self.frames
            if cmd.get("clear"):
                self.frames = []
            return {"ok": True, "frames": frames}
        if c == "wait":
            deadline = time.monotonic() + float(cmd.get("timeout", 5))
            count = int(cmd.get("count", 1))
            while True:
                found = self.matching(cmd)
                if "tail_sha256" in cmd:
                    n = int(cmd["tail_sha256"])
                    found = [dict(f, tail_sha256=hashlib.sha256(bytes.fromhex(f.get("payload_hex", ""))[-n:]).hexdigest())
                             for f in found]
                if cmd.get("brief"):
                    # Without the bodies: a large one is no burden for the control channel.
                    found = [{k: v for k, v in f.items() if k not in ("payload_hex", "body")} for f in found]
                if len(found) >= count:
                    return {"ok": True, "count": len(found), "frames": found}
                left = deadline - time.monotonic()
                if left <= 0:
                    return {"ok": False, "count": len(found), "frames": found}
                fut = asyncio.get_running_loop().create_future()
                self.waiters.append(fut)
                try:
                    await asyncio.wait_for(fut, left)
                except asyncio.TimeoutError:
                    pass
        if c == "fault":
            f = dict(cmd)
            f.setdefault("when", "now")
            if f["when"] == "now":
                for conn in list(self.conns.values()):
                    conn.apply_fault(f)
            else:
                self.faults.append(f)
            return {"ok": True}
        if c == "push":
            conn = self.conns.get(cmd["conn"]) if "conn" in cmd else (self.conns[max(self.conns)] if self.conns else None)
            if conn is None:
                return {"ok": False, "error": "no connection"}
            kind = cmd.get("kind", 1025)
            if "payload_hex" in cmd:
                payload = bytes.fromhex(cmd["payload_hex"])
            elif kind == 1025:
                payload = cmd.get("text", "").encode("gbk")
            else:
                payload = struct.pack("<I", cmd.get("word", 0)) + zw.encode(from_json(cmd.get("request", {})))
            # "word56" fills the last four bytes of the key field (header offset 56).
            key = bytes(36) + struct.pack("<I", cmd["word56"]) if "word56" in cmd else b""
            conn.write(zw.build_frame(cmd.get("vid", 0), kind, payload, prop=cmd.get("prop"), key_name=key))
            return {"ok": True}
        if c == "flood":
            # count client requests (or echoes) of one frame, built once: "size" zero bytes as
            # the request's "CmdData" (the echo's text), zlib-compressed when "prop" is 5.
            conn = self.conns.get(cmd["conn"]) if "conn" in cmd else (self.conns[max(self.conns)] if self.conns else None)
            if conn is None:
                return {"ok": False, "error": "no connection"}
            kind = cmd.get("kind", 1026)
            size = int(cmd.get("size", 0))
            frame = flood_frame(cmd.get("vid", 0), kind, size, cmd.get("prop", 0), cmd.get("cmd_type", "RunningData"),
                                cmd.get("cmd_text", "flood"))
            # "pace": a short pause after that many frames (the answer comes once all are written).
            pace = int(cmd.get("pace", 0))
            for i in range(int(cmd.get("count", 1))):
                conn.write(frame)
                if pace and (i + 1) % pace == 0:
                    await asyncio.sleep(0.002)
            return {"ok": True, "frame": len(frame)}
        if c == "reset":
            # A clean server for the next test: no script, faults, log, keys or connections.
            for conn in list(self.conns.values()):
                conn.abort()
            gateway = self.gateway
            epoch = self.epoch
            self.__init__()
            self.gateway = gateway
            self.epoch = epoch + 1
            if gateway:
                gateway.reset()
            return {"ok": True}
        if c == "gateway":
            self.gateway.set_script(cmd.get("script", {}))
            return {"ok": True}
        if c == "gateway_log":
            g = self.gateway
            # "brief": without the bodies, as the wait's.
            log = [{k: v for k, v in r.items() if k != "body_hex"} for r in g.log] if cmd.get("brief") else g.log
            return {"ok": True, "requests": log, "begins": g.begins, "pushes": g.pushes, "pulls": g.pulls,
                    "open": sorted(g.sessions)}
        if c == "gateway_drop":
            self.gateway.drop()
            return {"ok": True}
        if c == "inflight":
            return {"ok": True, "now": self.inflight, "max": self.inflight_max}
        if c == "connections":
            return {"ok": True, "connections": sorted(self.conns)}
        if c == "store":
            return {"ok": True, "keys": [[t, n, d.hex(), s] for (t, n), (d, s, _) in sorted(self.store.items())]}
        if c == "stop":
            return {"ok": True, "stop": True}
        return {"ok": False, "error": "unknown command %r" % c}


async def control_loop(server, stop):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=1 << 24)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            answer = await server.control(json.loads(line))
        except Exception as e:  # a bad command must not end the server
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()
        if answer.get("stop"):
            break
    stop.set()


async def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--host", default="127.0.0.1", help="a loopback address (127.0.0.0/8)")
    p.add_argument("--control", action="store_true")
    args = p.parse_args(argv)
    if not args.host.startswith("127."):
        p.error("--host must be a loopback address")
    server = Server()
    loop = asyncio.get_running_loop()
    listener = await loop.create_server(lambda: Conn(server), args.host, args.port)
    port = listener.sockets[0].getsockname()[1]
    # The fake HTTP gateway in front of this server, on an ephemeral port.
    server.gateway = Gateway(args.host, port)
    gateway_listener = await asyncio.start_server(server.gateway.serve, args.host, 0)
    gateway_port = gateway_listener.sockets[0].getsockname()[1]
    sys.stdout.write(json.dumps({"port": port, "pid": os.getpid(), "gateway_port": gateway_port}) + "\n")
    sys.stdout.flush()
    stop = asyncio.Event()
    # The loop keeps only a weak reference to a task: this one is held here.
    control = loop.create_task(control_loop(server, stop)) if args.control else None
    await stop.wait()
    del control
    listener.close()
    gateway_listener.close()
    server.gateway.reset()
    for c in list(server.conns.values()):
        c.abort()


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1:]))
    except KeyboardInterrupt:
        pass
