#!/usr/bin/python3
"""Writes tests/data/stream/crc32_keyed.txt: key, data and the keyed checksum
computed with Python's zlib.crc32 over key[0] * (len(key) + 1) + data."""
import os
import random
import zlib

rnd = random.Random(20261214)
out = os.path.join(os.path.dirname(__file__), "..", "data", "stream", "crc32_keyed.txt")
with open(out, "w") as f:
    for i in range(64):
        klen = rnd.randrange(0, 12)
        key = bytes(rnd.randrange(1, 256) for _ in range(klen))
        data = bytes(rnd.randrange(0, 256) for _ in range(rnd.randrange(0, 300)))
        first = key[:1] if key else b"\0"
        crc = zlib.crc32(first * (len(key) + 1) + data)
        f.write("%s %s %08x\n" % (key.hex() or "-", data.hex() or "-", crc))
