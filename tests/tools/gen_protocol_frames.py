#!/usr/bin/python3
"""Writes tests/data/protocol/frames.txt: frames built from the wire layouts
with struct and zlib alone, for a byte-for-byte check of the C++ frame code.

Line: name shape vid arg event payload frame
  shape H: header-only frame, arg = prop
  shape D: data-header-only frame, arg = message kind
  shape F: data header + payload, arg = message kind, zlib when it pays
  event "-" for none, payload "-" for none; payload and frame in hex."""
import os
import struct
import zlib

MAGIC = b"dBuG"


def header(vid, prop, length, event=b""):
    return MAGIC + struct.pack("<IIIi", 0, vid, prop, length) + b"\0" * 40 + event[:20].ljust(20, b"\0") + struct.pack("<I", 0)


def data_header(kind):
    return struct.pack("<IHBB", kind, 4, 0, 0)


def frame(vid, kind, payload, event=b""):
    plain = data_header(kind) + payload
    z = zlib.compress(plain)
    if len(z) <= len(plain):
        return header(vid, 5, len(z), event) + z
    return header(vid, 0, len(plain), event) + plain


# Values of the binary stream.
def s_str(tag, text):
    return bytes([tag]) + struct.pack("<I", len(text)) + text + b"\0"


def key(text):
    return s_str(6, text)


def string(text):
    return s_str(2, text)


def real(v):
    return b"\x01" + struct.pack("<d", v)


def integer(v):
    return b"\x00" + struct.pack("<i", v)


def table(pairs):
    return b"\x05" + struct.pack("<I", len(pairs)) + b"".join(k + v for k, v in pairs)


def login_body(user, password):
    return table([(key(b"username"), string(user)), (key(b"password"), string(password)), (key(b"ver"), real(0.0))])


def exec_body(code, params=()):
    sysparam = [(key(b"@FindRule@"), integer(0))] + list(params)
    return table([(key(b"body"), string(code)), (key(b"sysparam"), table(sysparam))])


rows = []
login = login_body(b"user1", b"pass1")
assert len(login) == 63 + 5 + 5
rows.append(("login", "F", 1, 1, b"", login))
rows.append(("login_long", "F", 3, 1, b"", login_body(b"u" * 200, b"p" * 300)))
rows.append(("exec", "F", 2, 513, b"", exec_body(b"return 1;")))
rows.append(("exec_params", "F", 4, 769, b"0123456789abcdefghijXYZ",
             exec_body(b"return close();" * 40, [(key(b"StockID"), string(b"SH600000")), (key(b"Cycle"), string(b"day")),
                                                  (key(b"CurrentDate"), real(45000.5)), (key(b"ResultName"), string(b"r1"))])))
rows.append(("admin_event20", "F", 5, 772, b"A" * 20, b"status\0"))
rows.append(("cancel", "D", 7, 514, b"", None))
rows.append(("logout", "D", 8, 3, b"", None))
rows.append(("remove", "H", 7, 0x80000000, b"", None))
rows.append(("heartbeat", "H", 0, 0, b"", None))

out = os.path.join(os.path.dirname(__file__), "..", "data", "protocol", "frames.txt")
with open(out, "w") as f:
    for name, shape, vid, arg, event, payload in rows:
        if shape == "H":
            fr = header(vid, arg, 0, event)
        elif shape == "D":
            fr = header(vid, 0, 8, event) + data_header(arg)
        else:
            fr = frame(vid, arg, payload, event)
        f.write("%s %s %d %d %s %s %s\n" % (name, shape, vid, arg, event.decode() or "-",
                                            payload.hex() if payload is not None else "-", fr.hex()))
