"""The test wire codec against hand-written bytes of the format, and against the runtime's
own reader and writer on generated values in both directions."""
import struct
import zlib

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import zolwire as zw
from zolwire import I64, FixedMatrix, Graph, GraphGroup, Interned, Matrix, WStr


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def i32(v):
    return struct.pack("<i", v)


# Hand-written bytes: (value, encode options, bytes).
GOLDEN = [
    (1, {}, h("00 01000000")),
    (None, {}, h("0a")),
    ("", {}, h("02 00000000 00")),
    ({"a": 1}, {}, h("05 01000000 06 01000000 61 00 00 01000000")),
    (WStr(""), {}, h("18 00000000 0000")),
    (b"", {}, h("0b 00000000")),
    (-2, {}, h("00 feffffff")),
    (I64(5), {}, h("14 0500000000000000")),
    (1 << 40, {}, h("14 0000000000010000")),
    (0.5, {}, h("01 000000000000e03f")),
    ("\u4e2d", {}, h("02 02000000 d6d0 00")),
    (Interned("k"), {}, h("06 01000000 6b 00")),
    (WStr("hi"), {}, h("18 02000000 6800 6900 0000")),
    (b"\x00\xff", {}, h("0b 02000000 00ff")),
    (Matrix(["x", "y"]), {}, h("11 02000000 00000000 02 01000000 7800 02 01000000 7900")),
    (FixedMatrix(0, (2,), [7, -1]), {}, h("1b 00000000 01000000 0200000000000000 07000000 ffffffff")),
    (Graph(3, b"g", {}, {}), {}, h("08 03000000") + b"g" + bytes(31) + h("00000000 00000000")),
    (GraphGroup({}, {}), {}, h("09 00000000 00000000")),
    (zw.Tag(7), {}, h("07")),
    # String keys come first, then integer keys; a key outside 32 bits is an int64.
    ({0: None, "b": 2, 1 << 33: None}, {},
     h("05 03000000 06 01000000 6200 00 02000000 00 00000000 0a 14 0000000002000000 0a")),
    # Quick array [1, 2, 3]: rows 3, cols 0, k 0, common type 0, type mode 1, block 40, pool at 40.
    ([1, 2, 3], {"quick": True}, h("90") + b"".join(i32(x) for x in (3, 0, 0, 0, 1, 40, 40, 1, 2, 3))),
    # Two records with the same keys: two-dimensional, m 2, one type byte per column (0 and 2).
    ([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}], {"quick": True},
     h("90") + b"".join(i32(x) for x in (2, 2, 0, 2, 2, 74, 70, 0, 1, 1, 1)) + h("00 02")
     + b"".join(i32(x) for x in (1, 2, 1, 2, 3, 1)) + b"abxy"),
    # Mixed cells: a type byte before each; the string's text goes to the pool.
    ([1, 2.5, "x"], {"quick": True},
     h("90") + b"".join(i32(x) for x in (3, 0, 0, 0, 0, 52, 51)) + h("00 01000000 01 0000000000000440 02 00000000 01000000")
     + b"x"),
    # Packed: field list from the first row, rows in key order, the missing markers.
    ({5: {"n": 1, "s": "x"}, 9: {"s": 7}}, {"packed": True},
     h("85 02000000 02000000 00 01000000 6e00 02 01000000 7300 01000000 01000000 7800")
     + i32(zw.PACKED_MISSING_INT) + i32(-1)),
    # A first row without string keys writes the row count 0 alone.
    ({0: {1: 2}}, {"packed": True}, h("85 00000000")),
]


@pytest.mark.parametrize("value,opts,expected", GOLDEN, ids=[repr(g[2][:12].hex()) for g in GOLDEN])
def test_golden_bytes(value, opts, expected):
    assert zw.encode(value, **opts) == expected


DECODED = [
    # The reader reads what the writer wrote, except where the format is lossy.
    (h("0501000000060100000061000a"), {"a": None}),
    (h("85") + i32(1) + i32(1) + h("01 01000000 7200") + struct.pack("<d", 3.0), {0: {"r": 3.0}}),
    # The first value that is no integer decides a field's type; an integer in a string field is missing.
    (zw.encode({5: {"n": 1}, 9: {"n": "5"}}, packed=True), {0: {"n": None}, 1: {"n": "5"}}),
    (zw.encode({0: {"r": 3}}, packed=True), {0: {"r": 3}}),
    (zw.encode({0: {"r": 2}, 1: {"r": 1.5}}, packed=True), {0: {"r": 2.0}, 1: {"r": 1.5}}),
    (zw.encode([{"a": 1, "b": "x"}, {"b": "y", "a": 2}], quick=True), {0: {"a": 1, "b": "x"}, 1: {"b": "y", "a": 2}}),
    # A table body whose key is a plain string loses that pair.
    (h("05 02000000 02 01000000 7800 00 01000000 00 03000000 0a"), {3: None}),
    # Unknown tags and a function value read as nil, consuming the tag alone.
    (h("07"), None),
    (h("ff"), None),
    # A key repeated after a nil value is no repetition: the later value stands.
    (h("05 02000000 00 01000000 0a 00 01000000 00 06000000"), {1: 6}),
    (zw.encode(zw.AnyRecord("Foo", 3)), zw.AnyRecord("Foo", 3)),
]


@pytest.mark.parametrize("data,expected", DECODED)
def test_decoded_values(data, expected):
    assert zw.same_value(zw.decode(data), expected)


MALFORMED = [
    b"",
    h("00 010000"),
    h("02 05000000 6162"),
    h("02 ffffffff 00"),
    h("0b 05000000 00"),
    h("18 01000000 4100"),
    h("05 02000000 00 01000000 0a"),
    h("05 ffffffff"),
    h("05 02000000 00 01000000 00 05000000 00 01000000 00 06000000"),  # key 1 twice
    h("11 00000000 00000000"),
    h("11 ffffffff 00000000"),
    h("1b 00000000 00000000"),
    h("1b 00000000 41000000") + bytes(8 * 65),
    h("1b 02000000 01000000 0100000000000000 00000000"),
    h("1b 00000000 01000000 ffffffffffffffff"),
    h("1b 01000000 02000000 ffffffffffffff7f ffffffffffffff7f"),
    h("85 ffffffff"),
    h("85 01000000 ffffff7f"),
    h("90") + b"".join(i32(x) for x in (1, 0, 0, 0, 1, 28, 28)),  # cell past the block
    h("90") + b"".join(i32(x) for x in (1, 0, 0, 2, 1, 40, 36, 0, 9)) + b"abcd",  # pool entry past the end
    h("90") + b"".join(i32(x) for x in (0, 0, 0, 0, 1, 28, 28)),
    h("90") + b"".join(i32(x) for x in (1, 0, 0, 0, 2, 32, 32, 1)),
    h("90") + b"".join(i32(x) for x in (1, 0, 0, 0, 1, 99, 32, 1)),
    h("87 00 01000000"),
    (h("05 01000000 00 00000000") * 300) + h("0a"),
]


@pytest.mark.parametrize("data", MALFORMED, ids=[d[:10].hex() for d in MALFORMED])
def test_malformed_streams_are_refused(data):
    with pytest.raises(zw.ZolWireError):
        zw.decode(data)


def test_every_cut_of_a_rich_value_is_refused():
    value = {"t": [1, "x", {"k": WStr("w")}], "m": Matrix([1], [[2.0]]), "q": zw.Raw(zw.encode([1, 2], quick=True)),
             "p": zw.Raw(zw.encode([{"a": 1}], packed=True)), "f": FixedMatrix(1, (1, 2), [0.5, 1.5])}
    data = zw.encode(value)
    zw.decode(data)
    for cut in range(len(data)):
        with pytest.raises(zw.ZolWireError):
            zw.decode(data[:cut])


# ---------------------------------------------------------------- frames

def login_plain_body(user, password):
    # Data header of kind 1, version 4; then the login table of three keys, written out.
    return (h("01000000 0400 00 00 05 03000000") + h("06 08000000") + b"username\0" + h("02") + i32(len(user)) + user
            + b"\0" + h("06 08000000") + b"password\0" + h("02") + i32(len(password)) + password + b"\0"
            + h("06 03000000") + b"ver\0" + h("01") + bytes(8))


@pytest.mark.parametrize("user,password", [(b"user1", b"pass1"), (b"u" * 200, b"p" * 300), (b"", b"")])
def test_login_frame(user, password):
    plain = login_plain_body(user, password)
    assert len(plain) - 8 == 63 + len(user) + len(password)
    stream = zw.encode({"username": user.decode(), "password": password.decode(), "ver": 0.0})
    assert stream == plain[8:]
    frame = zw.build_frame(1, 1, stream)
    z = zlib.compress(plain)
    prop, body = (5, z) if len(z) <= len(plain) else (0, plain)
    assert frame[:20] == b"dBuG" + i32(0) + i32(1) + i32(prop) + i32(len(body))
    assert frame[20:84] == bytes(64)
    assert frame[84:] == body
    assert zw.decode_body(prop, frame[84:]) == plain


@pytest.mark.parametrize("frame,expected", [
    (zw.cancel_frame(7), b"dBuG" + bytes(4) + i32(7) + bytes(4) + i32(8) + bytes(64) + h("02020000 0400 00 00")),
    (zw.logout_frame(8), b"dBuG" + bytes(4) + i32(8) + bytes(4) + i32(8) + bytes(64) + h("03000000 0400 00 00")),
    (zw.remove_frame(7), b"dBuG" + bytes(4) + i32(7) + h("00000080") + bytes(68)),
    (zw.heartbeat_frame(), b"dBuG" + bytes(80)),
])
def test_header_and_data_header_only_frames(frame, expected):
    assert frame == expected
    assert len(frame) in (84, 92)


def test_header_fields_and_event_name():
    hd = zw.Header(9, 5, 100, b"key", b"E" * 25, 77)
    raw = hd.pack()
    assert raw[60:80] == b"E" * 20 and raw[20:23] == b"key" and raw[23:60] == bytes(37)
    back = zw.Header.unpack(raw)
    assert (back.vid, back.prop, back.length, back.key_name, back.event, back.word80) == (9, 5, 100, b"key", b"E" * 20, 77)
    with pytest.raises(zw.ZolWireError):
        zw.Header.unpack(b"GuBd" + raw[4:])


def test_frame_reader_cuts_split_and_coalesced_frames():
    frames = [zw.build_frame(v, 513, b"x" * v * 50) for v in range(1, 6)] + [zw.heartbeat_frame()]
    stream = b"".join(frames)
    for step in (1, 7, 84, 1000):
        r = zw.FrameReader()
        got = []
        for i in range(0, len(stream), step):
            got += r.feed(stream[i:i + step])
        assert [hd.pack() + body for hd, body in got] == frames


@pytest.mark.parametrize("header", [
    b"dBuX" + bytes(80),
    b"dBuG" + bytes(12) + i32(-1) + bytes(64),
    b"dBuG" + bytes(12) + i32(1001) + bytes(64),
])
def test_frame_reader_refuses_bad_headers(header):
    r = zw.FrameReader(max_length=1000)
    with pytest.raises(zw.ZolWireError):
        r.feed(header)
    with pytest.raises(zw.ZolWireError):
        r.feed(zw.heartbeat_frame())


def test_body_codes_round_trip_and_layout():
    plain = zw.data_header(513) + b"payload " * 40
    z = zlib.compress(plain)
    assert zw.encode_body(5, plain) == z
    eight = zw.encode_body(8, plain)
    assert eight[:16] == struct.pack("<II", len(plain), len(z)) + bytes(8) and eight[16:] == z
    for prop in (0, 5, 8):
        assert zw.decode_body(prop, zw.encode_body(prop, plain)) == plain


def test_aes_code_last_block_rule():
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = bytes(range(32))
    for plain in (b"", b"a" * 5, b"b" * 300):
        body = zw.encode_body(9, plain, key)
        prefixed = zw._prefixed(plain)
        n = len(prefixed)
        assert len(body) == (n & ~15) + 16
        d = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
        clear = d.update(body) + d.finalize()
        assert clear[:n] == prefixed and clear[-1] == n % 16
        assert zw.decode_body(9, body, key) == plain


def test_rsa_code_with_both_key_kinds():
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    key = rsa.generate_private_key(65537, 1024)
    pri = zw.rsa_key_blob(key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                                            serialization.NoEncryption()), 1024)
    pub = zw.rsa_key_blob(key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1), 1024)
    assert len(pri) == len(pub) == 1024
    plain = bytes(range(256)) * 3
    # Enciphered with one key of the pair, deciphered with the other, in blocks of 128 bytes.
    for enc, dec in ((pub, pri), (pri, pub)):
        body = zw.encode_body(10, plain, enc)
        assert len(body) % 128 == 0
        assert zw.decode_body(10, body, dec) == plain


def test_kind_names():
    assert [zw.kind_name(k) for k in (516, 518, 770, 1026)] == ["P_GRIDR", "P_GRIDR", "P_770", "P_CLIENTR"]


# ---------------------------------------------------------------- against the runtime's codec

gbk_text = st.text(alphabet=st.characters(min_codepoint=32, max_codepoint=0x9fa5).filter(
    lambda c: _gbk_ok(c)), max_size=8)


def _gbk_ok(c):
    try:
        c.encode("gbk")
        return True
    except UnicodeError:
        return False


scalars = st.one_of(
    st.none(),
    st.integers(-2 ** 31, 2 ** 31 - 1),
    st.integers(-2 ** 63, 2 ** 63 - 1).map(I64),
    st.floats(allow_nan=False),
    gbk_text,
    gbk_text.map(Interned),
    st.text(alphabet=st.characters(max_codepoint=0xFFFF, blacklist_categories=("Cs",)), max_size=6).map(WStr),
    st.binary(max_size=12),
)


def canonical_tables(children):
    # Tables whose integer keys are 0..n-1 in order, so that both writers agree byte for byte.
    return st.one_of(
        st.lists(children, max_size=5),
        st.dictionaries(gbk_text, children, max_size=5),
        st.lists(st.fixed_dictionaries({"a": st.integers(-9, 9), "b": gbk_text, "c": st.floats(allow_nan=False)}),
                 min_size=1, max_size=4),
        st.lists(st.lists(st.integers(0, 9), min_size=2, max_size=2), min_size=1, max_size=3),
    )


def other_values(children):
    return st.one_of(
        st.builds(lambda hd, rows: Matrix(hd, [r[:len(hd)] + [None] * (len(hd) - len(r[:len(hd)])) for r in rows]),
                  # Column keys: distinct texts and integers.
                  st.lists(st.one_of(gbk_text, st.integers(-50, 50)), min_size=1, max_size=3,
                           unique_by=lambda x: (type(x), x)),
                  st.lists(st.lists(children, max_size=3), max_size=2)),
        st.builds(lambda dims, t: FixedMatrix(t, dims, [(i * 7) % 5 for i in range(_prod(dims))]),
                  st.lists(st.integers(0, 3), min_size=1, max_size=3), st.sampled_from([0, 1, 20])),
        st.builds(lambda k, n, t: Graph(k, n, t, {0: {"v": 1.5, "w": 2}, 1: {"v": 2.5, "w": 3}}),
                  st.integers(0, 2 ** 32 - 1), st.binary(max_size=31).map(lambda b: b.replace(b"\0", b"x")),
                  st.dictionaries(gbk_text, scalars, max_size=3)),
        st.builds(GraphGroup, st.dictionaries(gbk_text, children, max_size=3), st.lists(scalars, max_size=3)),
    )


def _prod(dims):
    p = 1
    for d in dims:
        p *= d
    return p


canonical = st.recursive(scalars, lambda ch: st.one_of(canonical_tables(ch), other_values(ch)), max_leaves=25)
anything = st.recursive(scalars, lambda ch: st.one_of(
    canonical_tables(ch), other_values(ch),
    st.dictionaries(st.one_of(gbk_text, st.integers(-2 ** 40, 2 ** 40)), ch, max_size=5)), max_leaves=25)

RUNS = settings(max_examples=300, derandomize=True, deadline=None, database=None, suppress_health_check=list(HealthCheck))


@RUNS
@given(anything)
def test_runtime_reads_what_we_write_and_we_read_what_it_writes(cxx_codec, value):
    data = zw.encode(value)
    back = cxx_codec.rewrite(data)
    assert back is not None
    assert zw.same_value(zw.decode(back), zw.decode(data))


@RUNS
@given(canonical)
def test_both_writers_agree_byte_for_byte(cxx_codec, value):
    plain = zw.encode(value)
    assert cxx_codec.rewrite(plain) == plain
    quick = zw.encode(value, quick=True)
    assert cxx_codec.rewrite(plain, opts=1) == quick
    # The runtime reads our quick form back into the same value.
    assert cxx_codec.rewrite(quick) == plain


@RUNS
@given(st.lists(st.dictionaries(st.sampled_from(["a", "b", "c"]), scalars, max_size=3), min_size=1, max_size=4))
def test_packed_tables_agree(cxx_codec, rows):
    plain = zw.encode(rows)
    packed = zw.encode(rows, packed=True)
    assert cxx_codec.rewrite(plain, packed=1) == packed
    # Both readers turn the packed form into the same table.
    back = cxx_codec.rewrite(packed)
    assert back is not None
    assert zw.same_value(zw.decode(back), zw.decode(packed))


@pytest.mark.parametrize("data", MALFORMED[:-1], ids=[d[:10].hex() for d in MALFORMED[:-1]])
def test_runtime_refuses_what_we_refuse(cxx_codec, data):
    assert cxx_codec.rewrite(data) is None
