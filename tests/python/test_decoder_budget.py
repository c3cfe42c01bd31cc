"""The read budget as the Python decoder spends it: arrays of cells that take no bytes read at
every count the budget's floor carries, sound replies of tens of megabytes read through every
road (DecodeStream, DecodeStreamV2, a result's value() and dataframe()), and a padded quick array
whose rows would cost gigabytes is refused within the budget, memory measured in a child."""
import json
import os
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(300)

i32 = struct.Struct("<i").pack


def nil_quick(n):
    return b"\x90" + struct.pack("<7i", n, 0, 0, 10, 1, 28, 28)


def nil_rows_quick(n, names):
    cols = len(names)
    area = b"".join(i32(j) + i32(1) for j in range(cols)) + b"\x0a" * cols
    pool_at = 28 + len(area)
    return b"\x90" + struct.pack("<7i", n, cols, 0, cols, cols, pool_at + cols, pool_at) + area + names.encode()


def nil_rows_packed(n, names):
    return b"\x85" + i32(n) + i32(len(names)) + b"".join(b"\x0a" + i32(1) + c.encode() + b"\0" for c in names)


@pytest.mark.parametrize("n", [20000, 65536, 200000])
def test_nils(n):
    data = nil_quick(n)
    assert len(data) == 29
    assert data == zw.encode([None] * n, quick=True)
    assert pyZOL.DecodeStreamV2(data) == dict.fromkeys(range(n))
    assert pyZOL.DecodeStream(data) == [None] * n  # the tree route lists dense integer keys


@pytest.mark.parametrize("n,names,form", [
    (20000, "ab", "quick"), (65536, "ab", "quick"), (20000, "ab", "packed"), (65536, "ab", "packed"),
    (100000, "a", "quick"), (100000, "a", "packed"),
])
def test_rows_of_empty_cells(n, names, form):
    row = dict.fromkeys(names)
    if form == "quick":
        data = nil_rows_quick(n, names)
        assert data == zw.encode([row] * n, quick=True)
        expected = {i: row for i in range(n)}
    else:
        data = nil_rows_packed(n, names)
        assert data == zw.encode([row] * n, packed=True)
        expected = [row] * n
    assert len(data) < 50
    assert pyZOL.DecodeStreamV2(data) == expected
    assert pyZOL.DecodeStream(data) == [row] * n


# ---- sound data of tens of megabytes

def packed_rows(n):
    """n rows {i: int, x: real, s: 8-character text} in the packed form, and its columns."""
    i = np.arange(n, dtype="<i4") * 7
    x = np.arange(n, dtype="<f8") * 0.5
    s = np.char.mod("t%07d", np.arange(n) % 10000000).astype("S8")
    rec = np.zeros(n, dtype=[("i", "<i4"), ("x", "<f8"), ("len", "<i4"), ("s", "S8"), ("z", "u1")])
    rec["i"], rec["x"], rec["len"], rec["s"] = i, x, 8, s
    head = b"\x85" + i32(n) + i32(3) + b"".join(bytes([t]) + i32(1) + c + b"\0" for t, c in
                                                ((0, b"i"), (1, b"x"), (2, b"s")))
    return head + rec.tobytes(), i, x, s


def texts(n, size):
    """A list of n texts of size characters, as a table body written by hand."""
    rec = np.zeros(n, dtype=[("kt", "u1"), ("k", "<i4"), ("vt", "u1"), ("len", "<i4"), ("s", "S%d" % size),
                             ("z", "u1")])
    rec["kt"], rec["k"], rec["vt"], rec["len"] = 0, np.arange(n), 2, size
    rec["s"] = np.char.mod("%%0%dd" % size, np.arange(n)).astype("S%d" % size)
    return b"\x05" + i32(n) + rec.tobytes()


@pytest.fixture(scope="module")
def big_rows():
    return packed_rows(1000000)


@pytest.mark.parametrize("decode", [pyZOL.DecodeStream, pyZOL.DecodeStreamV2], ids=["tree", "direct"])
def test_large_single_values(decode):
    blob = bytes(range(256)) * (140 * 1024)  # 35 MB
    assert decode(zw.encode(blob)) == blob
    text = "x" * (25 << 20)
    assert decode(zw.encode(text)) == text
    assert decode(zw.encode(1.5)) == 1.5


@pytest.mark.parametrize("decode", [pyZOL.DecodeStream, pyZOL.DecodeStreamV2], ids=["tree", "direct"])
def test_many_texts(decode):
    data = texts(1000000, 20)
    assert len(data) > 26e6
    got = decode(data)
    assert len(got) == 1000000
    assert got[0] == "0" * 20 and got[999999] == "00000000000000999999"


def test_million_rows_direct(big_rows):
    data, i, x, s = big_rows
    assert len(data) > 20e6
    got = pyZOL.DecodeStreamV2(data)
    assert len(got) == 1000000
    for r in (0, 1, 500000, 999999):
        assert got[r] == {"i": int(i[r]), "x": float(x[r]), "s": s[r].decode()}


def test_million_rows_tree(big_rows):
    data, i, x, s = big_rows
    got = pyZOL.DecodeStream(data)
    assert len(got) == 1000000
    assert got[999999] == {"i": int(i[999999]), "x": float(x[999999]), "s": s[999999].decode()}


def test_large_replies_through_a_result(zol_server, client, big_rows, tmp_path):
    data, i, x, s = big_rows
    path = tmp_path / "rows.bin"
    path.write_bytes(data)
    zol_server.script(replies={"513": {"data_file": str(path)}})
    r = client.exec("rows", timeout=120000)
    assert r.error() == 0
    df = r.dataframe()
    assert df.shape == (1000000, 3)
    assert (df["i"].to_numpy() == i).all() and (df["x"].to_numpy() == x).all()
    assert df["s"].iloc[999999] == s[999999].decode()
    v = r.value()
    assert len(v) == 1000000 and v[123456] == {"i": int(i[123456]), "x": float(x[123456]), "s": s[123456].decode()}
    blob = os.urandom(1 << 20) * 60  # a 60 MB binary
    path.write_bytes(zw.encode(blob))
    r = client.exec("blob", timeout=120000)
    assert r.value() == blob


# ---- hostile: a 1 MiB quick block of 4,194,304 rows of one nil column, almost all padding

CHILD = textwrap.dedent("""
    import json, resource, struct, sys, time
    import pyZOL
    rows, pad = 4194304, 1 << 20
    area = struct.pack("<2i", 0, 1) + b"\\x0a"
    cells = bytes(pad - 1 - 28 - len(area) - 1)
    pool_at = 28 + len(area) + len(cells)
    data = b"\\x90" + struct.pack("<7i", rows, 1, 0, 1, 1, pool_at + 1, pool_at) + area + cells + b"a"
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t0, c0 = time.monotonic(), time.process_time()
    try:
        getattr(pyZOL, sys.argv[1])(data)
        outcome = "read"
    except RuntimeError as e:
        outcome = str(e)
    print(json.dumps({"outcome": outcome, "size": len(data), "seconds": time.monotonic() - t0,
                      "cpu": time.process_time() - c0,
                      "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before}))
""")


@pytest.mark.parametrize("entry", ["DecodeStreamV2", "DecodeStream"])
def test_padded_quick_rows_are_refused_within_the_budget(entry):
    out = subprocess.run([sys.executable, "-c", CHILD, entry], capture_output=True, timeout=120, env=os.environ)
    assert out.returncode == 0, out.stderr
    r = json.loads(out.stdout)
    assert r["size"] == 1 << 20
    expected = "stream decode error" if entry == "DecodeStreamV2" else "Unable decode stream!"
    assert r["outcome"] == expected
    # The budget: 64 MiB past the head's few bytes, with the allocator's slack.
    assert r["peak_kb"] < 160 * 1024, r
    assert r["cpu"] < 3, r


@pytest.mark.parametrize("cells", [
    b"\x00" + i32(7) + b"\x00" + i32(8),                   # integer cells
    b"\x00" + i32(7) + b"\x01" + struct.pack("<d", 2.5),   # a real last
    b"\x00" + i32(7) + b"\x02" + i32(0) + i32(0),          # an empty text's pool pair last
])
def test_quick_block_ends_at_its_declared_size(cells):
    def block(cut):
        size = 28 + len(cells) - cut
        return b"\x90" + struct.pack("<7i", 2, 0, 0, 0, 0, size, size) + cells + b"\xee" * 8
    assert len(pyZOL.DecodeStreamV2(block(0))) == 2
    with pytest.raises(RuntimeError, match="^stream decode error$"):
        pyZOL.DecodeStreamV2(block(1))
