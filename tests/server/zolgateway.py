"""A fake HTTP long-polling gateway in front of the loopback server: "begin" opens a TCP
relay to the server and hands out a token, "push" writes one request body to it, "pull"
long-polls for what the server sent, "end" closes the relay. A script shapes the replies:
pulls cut at chosen sizes, several frames gathered into one pull, failing begins, pushes
and pulls, and a hostile gateway's ways: begins and pulls held open ("begin_hold" and
"pull_hold" seconds), pushes answered one byte at a time ("push_drip" seconds a byte, once
the body is relayed), pushes held ("push_hold" seconds, once the body is relayed; only
frames of the kinds in "push_hold_kinds" when given: "request", "cancel", "remove", "answer"),
refused pushes held before their refusal ("refuse_hold" seconds, a busy gateway's slow 500),
ends held ("end_hold" seconds, the session closed first), injected
bytes repeated ("inject_repeat" times "inject_hex"), and pulls whose body does not end
("pull_stream": "chunk" announces a chunk too large to finish, "length" a Content-Length
too long, "heartbeats" an endless body of heartbeat frames around the relayed ones); such a
pull relays the server's bytes as they come, for at most "pull_stream_wall" seconds; and
sessions that outlive their end ("end_keeps": the end is answered, the session stays and
its pulls go on being answered). Every request is logged with its path, token, body and
status, a begin with the token it issued (numbered for the gateway's life, resets included).
A reset starts a new epoch: nothing from before it (a begin still held, a pull still running,
a late end or push of an earlier session) enters the new log or the new table of sessions."""
import asyncio
import time
import urllib.parse
import zlib

DEFAULT_TOKEN = "s+1/2=3&4 5%"  # every character here must be escaped in a query
HEARTBEAT = b"dBuG" + bytes(80)


def frame_kind(body):
    """What a pushed frame is: "remove" (header only, prop 0x80000000), "cancel" (a data
    header of kind 514 alone), "answer" (to a server's client request: kind 1026, plain or
    zlib) or "request"."""
    prop = int.from_bytes(body[12:16], "little")
    if len(body) == 84 and prop == 0x80000000:
        return "remove"
    if len(body) == 92 and int.from_bytes(body[84:88], "little") == 514:
        return "cancel"
    data = body[84:]
    if prop == 5:
        try:
            data = zlib.decompress(data)
        except zlib.error:
            data = b""
    if len(data) >= 4 and int.from_bytes(data[:4], "little") == 1026:
        return "answer"
    return "request"


class Cut(Exception):
    """A request whose reply the gateway cuts after its headers, before its one byte of body: its
    client cannot tell whether it was taken (nor resend it, as it would were nothing answered)."""


class Session:
    def __init__(self, token, epoch, reader, writer):
        self.token = token
        self.epoch = epoch
        self.reader = reader
        self.writer = writer
        self.buffer = bytearray()
        self.pulled = bytearray()  # handed out, not yet a whole frame
        self.closed = False
        self.answers = 0  # answer pushes counted for "answer_fail" and "answer_cut"
        self.arrived = asyncio.Event()
        self.task = asyncio.ensure_future(self.relay())

    async def relay(self):
        try:
            while True:
                data = await self.reader.read(1 << 16)
                if not data:
                    break
                self.buffer += data
                self.arrived.set()
        except (OSError, asyncio.CancelledError):
            pass
        self.closed = True
        self.arrived.set()

    def count_frames(self, out):
        """How many frames the bytes handed out in this pull complete."""
        self.pulled += out
        n = 0
        while len(self.pulled) >= 84:
            size = 84 + int.from_bytes(self.pulled[16:20], "little", signed=True)
            if size < 84 or len(self.pulled) < size:
                break
            del self.pulled[:size]
            n += 1
        return n

    def close(self):
        self.closed = True
        self.arrived.set()
        self.task.cancel()
        self.writer.close()


class Gateway:
    def __init__(self, server_host, server_port):
        self.target = (server_host, server_port)
        self.serial = 0
        self.epoch = 0
        self.issued = {}  # token -> the epoch it was issued in
        self.reset()

    def reset(self):
        self.epoch += 1
        for s in getattr(self, "sessions", {}).values():
            s.close()
        self.sessions = {}
        self.script = {}
        self.log = []
        self.begins = 0
        self.set_script({})

    def set_script(self, script):
        self.script = dict(script)
        self.cuts = list(self.script.get("cuts", []))
        self.pushes = self.pulls = 0
        self.log = []

    def drop(self):
        """Ends every session as a gateway restart would: later pulls and pushes get 404."""
        for s in self.sessions.values():
            s.close()
        self.sessions = {}

    # -- the four requests

    def stale(self, token):
        """Whether the token was issued before the last reset."""
        return self.issued.get(token, self.epoch) != self.epoch

    async def begin(self, body):
        epoch = self.epoch
        self.begins += 1
        if "begin_hold" in self.script:
            await asyncio.sleep(float(self.script["begin_hold"]))
        status = self.script.get("begin_status", 200)
        if status != 200:
            return status, b"no"
        if "begin_text" in self.script:
            return 200, self.script["begin_text"].encode()
        # Unique for the life of the gateway, resets included: an ended session's late request
        # never reaches a later one.
        self.serial += 1
        token = self.script.get("token", DEFAULT_TOKEN) + str(self.serial)
        self.issued[token] = epoch
        # A begin that arrived before a reset gets its token, and no session: its end is not the
        # new epoch's.
        if epoch == self.epoch:
            reader, writer = await asyncio.open_connection(*self.target)
            if epoch == self.epoch:
                self.sessions[token] = Session(token, epoch, reader, writer)
            else:
                writer.close()
        return 200, b"token=" + token.encode()

    async def push(self, session, body):
        self.pushes += 1
        if self.pushes in self.script.get("push_fail", []):
            return await self.refuse()
        # "answer_fail": the session's answer pushes (the n-th of those made while it is set) that
        # are refused with 500, unrelayed; "answer_cut": those whose reply is cut (Cut), relayed
        # first when "cut_relayed" is set.
        refused, cut = self.script.get("answer_fail", []), self.script.get("answer_cut", [])
        if (refused or cut) and frame_kind(body) == "answer":
            session.answers += 1
            if session.answers in refused:
                return await self.refuse()
            if session.answers in cut:
                if self.script.get("cut_relayed"):
                    session.writer.write(body)
                    await session.writer.drain()
                raise Cut()
        session.writer.write(body)
        await session.writer.drain()
        kinds = self.script.get("push_hold_kinds")
        if "push_hold" in self.script and (kinds is None or frame_kind(body) in kinds):
            await asyncio.sleep(float(self.script["push_hold"]))
        return 200, b""

    async def refuse(self):
        """A push refused ("push_fail", "answer_fail"), after "refuse_hold" seconds when set."""
        if "refuse_hold" in self.script:
            await asyncio.sleep(float(self.script["refuse_hold"]))
        return 500, b""

    async def pull(self, session, entry):
        self.pulls += 1
        if self.pulls in self.script.get("pull_fail", []):
            return 500, b""
        if "pull_hold" in self.script:
            await asyncio.sleep(float(self.script["pull_hold"]))
            return 200, b""
        if self.script.get("inject_hex"):
            return 200, bytes.fromhex(self.script.pop("inject_hex")) * int(self.script.get("inject_repeat", 1))
        wait = float(self.script.get("pull_wait", 1.0))
        if not session.buffer and not session.closed:
            session.arrived.clear()
            try:
                await asyncio.wait_for(session.arrived.wait(), wait)
            except asyncio.TimeoutError:
                return 200, b""
        if session.buffer and self.script.get("gather"):
            await asyncio.sleep(float(self.script["gather"]))
        if not session.buffer and session.closed:
            return 410, b""
        # A pull that began before the script was set takes its first cut: it goes into the new log
        # (not one from before a reset).
        if session.epoch == self.epoch and not any(e is entry for e in self.log):
            self.log.append(entry)
        n = self.cuts.pop(0) if self.cuts else len(session.buffer)
        out = bytes(session.buffer[:n])
        del session.buffer[:n]
        entry["frames"] = session.count_frames(out)
        return 200, out

    async def stream_pull(self, session, entry, writer):
        """A pull whose body does not end: the server's bytes as they come, with heartbeat
        frames between them when so scripted, until the client goes or the wall passes."""
        self.pulls += 1
        shape = self.script["pull_stream"]
        entry["stream"] = shape
        entry["status"] = 200
        if session.epoch == self.epoch and not any(e is entry for e in self.log):
            self.log.append(entry)
        head = b"HTTP/1.1 200 X\r\nContent-Type: application/octet-stream\r\n"
        if shape == "chunk":
            writer.write(head + b"Transfer-Encoding: chunked\r\n\r\n7fffffff\r\n")
        else:
            writer.write(head + b"Content-Length: %d\r\n\r\n" % (1 << 40))
        filler = HEARTBEAT * 256 if shape == "heartbeats" else b""
        end = time.monotonic() + float(self.script.get("pull_stream_wall", 60))
        sent = 0
        while time.monotonic() < end and not session.closed:
            if session.buffer:
                out = bytes(session.buffer)
                session.buffer.clear()
                writer.write(out)
                sent += len(out)
            elif filler:
                writer.write(filler)
                sent += len(filler)
            else:
                session.arrived.clear()
                try:
                    await asyncio.wait_for(session.arrived.wait(), 0.05)
                except asyncio.TimeoutError:
                    pass
            entry["reply_length"] = sent
            await writer.drain()
            if filler:
                await asyncio.sleep(0.001)
        writer.close()

    async def end(self, session):
        if self.script.get("end_keeps"):
            return 200, b""
        session.close()
        self.sessions.pop(session.token, None)
        if "end_hold" in self.script:
            await asyncio.sleep(float(self.script["end_hold"]))
        return 200, b""

    async def answer(self, method, target, body, via=None):
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        token = query.get("token", [None])[0]
        path = url.path
        entry = {"t": time.time(), "method": method, "path": path, "token": token, "body_hex": body.hex(),
                 "via": via}
        if not self.stale(token):
            self.log.append(entry)
        if path == "/gw/begin" and method == "POST":
            status, reply = await self.begin(body)
            if status == 200 and reply.startswith(b"token="):
                entry["issued"] = reply[6:].decode()
        elif path in ("/gw/push", "/gw/pull", "/gw/end"):
            session = self.sessions.get(token)
            if session is None:
                status, reply = 404, b"unknown token"
            elif path == "/gw/push" and method == "POST":
                status, reply = await self.push(session, body)
            elif path == "/gw/pull" and method == "GET":
                status, reply = await self.pull(session, entry)
            elif path == "/gw/end" and method == "POST":
                status, reply = await self.end(session)
            else:
                status, reply = 405, b""
        else:
            status, reply = 404, b""
        entry["status"] = status
        entry["reply_length"] = len(reply)
        return status, reply

    # -- HTTP/1.1 with keep-alive, enough for one client library

    async def serve(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                method, target, _ = line.decode("latin-1").split(" ", 2)
                headers = {}
                while True:
                    h = await reader.readline()
                    if h in (b"\r\n", b"\n", b""):
                        break
                    k, _, v = h.decode("latin-1").partition(":")
                    headers[k.strip().lower()] = v.strip()
                if headers.get("expect", "").lower() == "100-continue":
                    writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                length = int(headers.get("content-length", "0"))
                body = await reader.readexactly(length) if length else b""
                session = self.sessions.get(urllib.parse.parse_qs(urllib.parse.urlsplit(target).query).get(
                    "token", [None])[0])
                if (method == "GET" and target.startswith("/gw/pull") and session is not None
                        and self.script.get("pull_stream")):
                    entry = {"t": time.time(), "method": method, "path": "/gw/pull", "token": session.token,
                             "body_hex": "", "via": headers.get("via")}
                    await self.stream_pull(session, entry, writer)
                    break
                status, reply = await self.answer(method, target, body, headers.get("via"))
                out = (b"HTTP/1.1 %d X\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n"
                       % (status, len(reply)) + reply)
                drip = self.script.get("push_drip") if target.startswith("/gw/push") else None
                if drip is None:
                    writer.write(out)
                    await writer.drain()
                    continue
                for i in range(len(out)):
                    writer.write(out[i:i + 1])
                    await writer.drain()
                    await asyncio.sleep(float(drip))
        except Cut:
            writer.write(b"HTTP/1.1 200 X\r\nContent-Length: 1\r\n\r\n")
        except (OSError, ValueError, asyncio.IncompleteReadError, asyncio.CancelledError):
            pass
        finally:
            writer.close()
