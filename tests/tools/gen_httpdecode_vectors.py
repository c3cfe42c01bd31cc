"""Writes tests/data/url/httpdecode.txt: well-formed form-encoded texts and
their decoding by urllib.parse.unquote_plus, one pair of hex strings a line.
Well-formed: every '%' starts an escape of two hexadecimal digits (a doubled
'%' is the runtime's own form and not in the oracle's)."""
import os
import random
from urllib.parse import unquote_to_bytes

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "url", "httpdecode.txt")


def unquote_plus_bytes(b):
    # unquote_plus on bytes, without a text decoding in between
    return unquote_to_bytes(b.replace(b"+", b" "))


def main():
    rng = random.Random(118)
    plain = bytes(range(1, 256)).replace(b"%", b"")
    lines = []
    samples = [b"", b"+", b"a+b%41c", b"%7e%7E%00%ff%FF", b"%2B+%25", b"\xb0\xa1%B0%A1"]
    for _ in range(300):
        parts = []
        for _ in range(rng.randrange(0, 30)):
            k = rng.random()
            if k < 0.3:
                parts.append(b"%" + ("%02x" % rng.randrange(256)).encode() if rng.random() < 0.5
                             else b"%" + ("%02X" % rng.randrange(256)).encode())
            elif k < 0.4:
                parts.append(b"+")
            else:
                parts.append(bytes([rng.choice(plain)]))
        samples.append(b"".join(parts))
    for s in samples:
        lines.append(s.hex() + " " + unquote_plus_bytes(s).hex())
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
