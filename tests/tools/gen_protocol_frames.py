#!/usr/bin/python3
"""Writes tests/data/protocol/frames.txt: frames built by the tests' own codec of the
wire (tests/tools/zolwire.py), for a byte-for-byte check of the C++ frame code.

Line: name shape vid arg event payload frame
  shape H: header-only frame, arg = prop
  shape D: data-header-only frame, arg = message kind
  shape F: data header + payload, arg = message kind, zlib when it pays
  event "-" for none, payload "-" for none; payload and frame in hex."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zolwire as zw  # noqa: E402


def login_body(user, password):
    return zw.encode({"username": user, "password": password, "ver": 0.0})


def exec_body(code, params=None):
    sysparam = {"@FindRule@": 0}
    sysparam.update(params or {})
    return zw.encode({"body": code, "sysparam": sysparam})


rows = []
login = login_body("user1", "pass1")
assert len(login) == 63 + 5 + 5
rows.append(("login", "F", 1, 1, b"", login))
rows.append(("login_long", "F", 3, 1, b"", login_body("u" * 200, "p" * 300)))
rows.append(("exec", "F", 2, 513, b"", exec_body("return 1;")))
rows.append(("exec_params", "F", 4, 769, b"0123456789abcdefghijXYZ",
             exec_body("return close();" * 40, {"StockID": "SH600000", "Cycle": "day", "CurrentDate": 45000.5,
                                                "ResultName": "r1"})))
rows.append(("admin_event20", "F", 5, 772, b"A" * 20, b"status\0"))
rows.append(("cancel", "D", 7, 514, b"", None))
rows.append(("logout", "D", 8, 3, b"", None))
rows.append(("remove", "H", 7, zw.REMOVE_FLAG, b"", None))
rows.append(("heartbeat", "H", 0, 0, b"", None))

out = os.path.join(os.path.dirname(__file__), "..", "data", "protocol", "frames.txt")
with open(out, "w") as f:
    for name, shape, vid, arg, event, payload in rows:
        if shape == "H":
            fr = zw.Header(vid, arg, 0, event=event).pack()
        elif shape == "D":
            fr = zw.Header(vid, 0, zw.DATA_HEADER_SIZE, event=event).pack() + zw.data_header(arg)
        else:
            fr = zw.build_frame(vid, arg, payload, event=event)
        f.write("%s %s %d %d %s %s %s\n" % (name, shape, vid, arg, event.decode() or "-",
                                            payload.hex() if payload is not None else "-", fr.hex()))
