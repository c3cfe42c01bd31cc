#!/usr/bin/python3
"""Writes tests/data/colliding_texts.txt: 32,768 distinct texts of 8 printable ASCII characters
whose hash in the decoder's text table (python/text_intern.h, TextIntern::Hash) has the same low
17 bits, so they all fall on one slot of every table size the decoder reaches for them.

For a text of 8 bytes every step of that hash is a bijection of 64-bit words (xor with a shift
of at least half the word, multiplication by an odd constant), so texts are found by picking
final hashes with the chosen low bits and random high bits and running the steps backwards; a
word that comes out is kept when its bytes are all printable. Each text kept is checked by
running the hash forwards, as the decoder does."""
import os

import numpy as np

MASK = (1 << 64) - 1
SEED = 0x9E3779B97F4A7C15
M1 = 0xFF51AFD7ED558CCD
M2 = 0xC4CEB9FE1A85EC53
LOW_BITS = 17
TARGET = 0x0A5A5
COUNT = 32768


def text_hash(b):
    """TextIntern::Hash, step by step."""
    n = len(b)
    h = SEED ^ n
    i = 0
    while i + 8 <= n:
        w = int.from_bytes(b[i:i + 8], "little")
        h = ((h ^ w) * M1) & MASK
        h ^= h >> 32
        i += 8
    if i < n:
        w = int.from_bytes(b[i:], "little")
        h = ((h ^ w) * M2) & MASK
    h ^= h >> 33
    h = (h * M1) & MASK
    h ^= h >> 33
    h = (h * M2) & MASK
    h ^= h >> 33
    return h & 0xFFFFFFFF


def words_for(finals):
    """The 8-byte words whose texts hash to finals before the cut to 32 bits (numpy's 64-bit
    products wrap as the hash's do)."""
    inv1, inv2 = np.uint64(pow(M1, -1, 1 << 64)), np.uint64(pow(M2, -1, 1 << 64))
    s32, s33 = np.uint64(32), np.uint64(33)
    h = finals ^ (finals >> s33)
    h = h * inv2
    h ^= h >> s33
    h = h * inv1
    h ^= h >> s33
    h ^= h >> s32  # the word loop's own fold
    h = h * inv1
    return h ^ np.uint64(SEED ^ 8)


def main():
    rng = np.random.default_rng(20261216)
    found = set()
    with np.errstate(over="ignore"):
        while len(found) < COUNT:
            high = rng.integers(0, 1 << (64 - LOW_BITS), size=1 << 22, dtype=np.uint64)
            words = words_for((high << np.uint64(LOW_BITS)) | np.uint64(TARGET))
            raw = words.astype("<u8").view(np.uint8).reshape(-1, 8)
            for row in raw[((raw >= 0x21) & (raw <= 0x7E)).all(axis=1)]:
                b = row.tobytes()
                assert text_hash(b) & ((1 << LOW_BITS) - 1) == TARGET
                found.add(b.decode("ascii"))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "colliding_texts.txt")
    with open(out, "w") as f:
        for t in sorted(found)[:COUNT]:
            f.write(t + "\n")


if __name__ == "__main__":
    main()
