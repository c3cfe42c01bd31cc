"""What makes two INI names one name when case does not count, as Python's
gb18030 codec splits the bytes into characters: ASCII letters that are
characters of their own fold to upper case; a byte that belongs to a two-byte
character never folds; bytes the codec rejects stand alone. And what
configparser reads from GB18030 bytes, the oracle of names in files."""

import configparser


def fold(name):
    text = name.decode("gb18030", "surrogateescape")
    assert text.encode("gb18030", "surrogateescape") == name
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text).encode("gb18030", "surrogateescape")


def gb18030_sections(data):
    """The sections and keys configparser reads from the bytes as GB18030, bytes the codec
    rejects kept as they are; None when it refuses the file."""
    cp = configparser.RawConfigParser(delimiters=("=",), strict=False, interpolation=None)
    cp.optionxform = str
    try:
        cp.read_string(data.decode("gb18030", "surrogateescape"))
    except configparser.Error:
        return None
    return {s: dict(cp.items(s)) for s in cp.sections()}


def as_text(name):
    return name.decode("gb18030", "surrogateescape")


# Section names around the lead bytes: a lead byte (0x81..0xFE) standing alone at the end would
# take the header's ']' as its trail byte; 0x80 and 0xFF are no lead bytes, a lead byte with its
# trail or with a digit (a four-byte form's first half) is a character of its own.
HEADER_NAMES = [
    b"a\xfe", b"a\x81", b"\x81", b"\xfe", b"a\x81a", b"Plain", b"a\x80", b"a\xff", b"a\x7f", b"\xb0\xa1",
    b"\xb0\xa1\xb0", b"a\x81\x30", b"a\x81\x30\x81", b"\x81\x30\x81\x30", b"\x81\x30\x81\x30\xfe", b"a\x81\x7f",
    b"a\x81\x81", b"a]",
]
# The separator is never a trail byte: keys ending in a lone lead byte read back.
LEAD_KEYS = [b"a\xfe", b"a\x81", b"k\x81\x30\x81", b"\xfe"]


def random_header_names(rng, count):
    alphabet = b"a0]\x30\x39\x40\x7e\x7f\x80\x81\xa1\xb0\xfe\xff"
    return [bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 6))) for _ in range(count)]
