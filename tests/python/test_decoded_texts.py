"""The texts of one decoded reply: equal texts of a column of codes come out as one Python
object, and texts a peer chose to fall on one slot of the decoder's text table cost about what
as many unrelated texts cost (tests/tools/gen_colliding_texts.py made them against its hash)."""
import os
import random
import time

import pytest

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(120)

DECODERS = pytest.mark.parametrize("decode", [pyZOL.DecodeStream, pyZOL.DecodeStreamV2], ids=["tree", "direct"])


def colliding_texts():
    with open(os.path.join(os.environ["ZOL_TEST_DATA"], "colliding_texts.txt"), encoding="ascii") as f:
        return f.read().split("\n")[:-1]


@DECODERS
def test_equal_codes_come_out_as_one_text(decode):
    # Codes sharing their first characters, each three times: a column of stock codes.
    codes = ["%06d" % (600000 + i) for i in range(2000)]
    got = decode(zw.encode(codes * 3))
    assert got == codes * 3
    for i in range(len(codes)):
        assert got[i] is got[i + 2000] and got[i] is got[i + 4000], codes[i]


@DECODERS
def test_texts_on_one_slot_cost_what_unrelated_texts_cost(decode):
    colliding = colliding_texts()
    assert len(colliding) == 32768 and len(set(colliding)) == 32768
    assert all(len(t) == 8 for t in colliding)
    rnd = random.Random(7)
    unrelated = ["".join(chr(rnd.randrange(0x21, 0x7F)) for _ in range(8)) for _ in colliding]
    streams = {"colliding": zw.encode(colliding), "unrelated": zw.encode(unrelated)}
    best = {}
    for _ in range(3):  # interleaved, the least of three: noise of a busy machine hits both alike
        for name, stream in streams.items():
            began = time.perf_counter()
            got = decode(stream)
            best[name] = min(best.get(name, 99.0), time.perf_counter() - began)
            assert got == (colliding if name == "colliding" else unrelated)
    # A walk of the whole cluster per text costs some 30 times the unrelated texts; a bounded
    # search, about as much as they.
    assert best["colliding"] < 5 * best["unrelated"] + 0.05, best
