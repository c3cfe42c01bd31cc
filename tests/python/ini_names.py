"""What makes two INI names one name when case does not count, as Python's
gb18030 codec splits the bytes into characters: ASCII letters that are
characters of their own fold to upper case; a byte that belongs to a two-byte
character never folds; bytes the codec rejects stand alone."""


def fold(name):
    text = name.decode("gb18030", "surrogateescape")
    assert text.encode("gb18030", "surrogateescape") == name
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text).encode("gb18030", "surrogateescape")
