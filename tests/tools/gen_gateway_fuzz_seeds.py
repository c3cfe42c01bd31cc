#!/usr/bin/python3
"""Seeds of the gateway fuzzer (tests/data/fuzz/gateway/): a cut plan (body limit byte,
pull sizes) and a stream of frames written by the tests' own wire codec."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import zolwire as zw  # noqa: E402

OUT = os.path.join(HERE, "..", "data", "fuzz", "gateway")
KEEP = 0  # the transport's own body limit


def seed(stream, pulls=(), limit=KEEP):
    return bytes([limit, len(pulls)]) + b"".join(struct.pack("<H", n) for n in pulls) + stream


def seeds():
    reply = zw.build_frame(1, 513, zw.encode({"errorno": 0, "data": zw.encode([1, 2.5, "x"])}))
    login = zw.build_frame(2, 1, zw.encode({"errorno": 0, "errormsg": "", "usercfg": "EventList=a"}))
    echo = zw.build_frame(7, 1025, "回声".encode("gbk"))
    beat = zw.heartbeat_frame()
    several = reply + beat + login + zw.remove_frame(1) + echo
    yield "several_in_one_pull", seed(several)
    # a header-only frame and 16 bytes of the next, then the rest
    yield "header_and_16", seed(beat + reply, [100, 0xFFFF])
    # cut inside the magic, inside the length field, right after the header, inside the body
    yield "cut_in_magic", seed(reply + login, [2, 0xFFFF])
    yield "cut_in_length", seed(reply + login, [17, 1, 1, 1, 0xFFFF])
    yield "cut_after_header", seed(reply + login, [84, len(reply) - 84, 84, 0xFFFF])
    yield "cut_in_body", seed(reply + login, [90, 3, 0xFFFF])
    yield "byte_by_byte", seed(reply + beat, [1])
    yield "empty_pulls", seed(several, [0, 0, 50, 0, 7])
    yield "frame_spans_pulls", seed(several, [len(reply) + 10, len(beat) + len(login) - 20, 0xFFFF])
    # lengths no frame can have: negative, past 32 bits with the header, above a small limit
    yield "negative_length", seed(reply + zw.Header(0, 0, -1).pack() + login, [len(reply) + 20, 0xFFFF])
    yield "huge_length", seed(beat + zw.Header(0, 0, 0x7FFFFFFF).pack() + b"\0" * 40)
    yield "above_small_limit", seed(zw.Header(3, 0, 8).pack() + b"x" * 8 + zw.Header(4, 0, 9).pack() + b"y" * 9,
                                    [50, 50], 0x80 | 8)
    # a valid length larger than the stream: waits, keeps every byte
    yield "waiting_for_more", seed(beat + zw.Header(5, 0, 1 << 20).pack() + b"z" * 300, [30, 200])


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
