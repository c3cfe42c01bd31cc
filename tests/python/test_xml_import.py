"""XML imports through the C API the module exports: a document is read in the encoding its
declaration names (latin-1 by pugixml, the GB family by the runtime's converter), lxml's reading
of the same bytes giving the texts the tables must hold as UTF-8; a refused document, from a text
or a file, leaves its line in the runtime log."""
import ctypes
import os

import pytest
from lxml import etree

from runtime_log import log_text
from value_capi import B, ValueApi, vp


class Xml(ValueApi):
    def __init__(self, path):
        super().__init__(path)
        self.lib.ZOL_XMLToObjEx.argtypes = [vp, ctypes.c_char_p, vp, B]
        self.lib.ZOL_XMLToObjEx.restype = B
        self.lib.ZOL_XMLFileToObjEx.argtypes = [vp, ctypes.c_char_p, vp, B]
        self.lib.ZOL_XMLFileToObjEx.restype = B

    def _read(self, call):
        lib = self.lib
        obj = lib.ZOL_NewObject()
        try:
            return self.value(obj) if call(obj) else None
        finally:
            lib.ZOL_FreeObj(self.L, obj)

    def read(self, data):
        """The document's tree, or None when the import says false."""
        return self._read(lambda o: self.lib.ZOL_XMLToObjEx(self.L, data, o, True))

    def read_file(self, path):
        """The root element's tree, or None when the import says false."""
        return self._read(lambda o: self.lib.ZOL_XMLFileToObjEx(self.L, os.fsencode(path), o, True))


@pytest.fixture(scope="module")
def xml():
    import pyZOL

    return Xml(pyZOL.__file__)


def as_bytes(v):
    return v.encode("gbk", "surrogateescape") if isinstance(v, str) else v  # the wire's texts are GBK


def ours(node):
    """Each element in document order: its name, attributes and text, as the tables' bytes."""
    out = []

    def walk(n):
        if n.get("t") == 1:
            attrs = {as_bytes(a["n"]): as_bytes(a["v"]) for a in n.get("a", {}).values()}
            text = b"".join(as_bytes(c["v"]) for c in n.get("c", {}).values() if c.get("t") == 3)
            out.append((as_bytes(n["n"]), attrs, text))
        for k in sorted(n.get("c", {})):
            walk(n["c"][k])

    walk(node)
    return out


def theirs(data):
    """The same from lxml's reading, encoded UTF-8."""
    out = []
    for e in etree.fromstring(data).iter():
        attrs = {k.encode(): v.encode() for k, v in e.attrib.items()}
        out.append((e.tag.encode(), attrs, (e.text or "").encode()))
    return out


def doc(decl, text, codec):
    return ('<?xml version="1.0" %s?><a t="%s">%s</a>' % (decl, text, text)).encode(codec)


# (declaration, text, Python's codec of the declared encoding)
DECLARED = [
    ('encoding="ISO-8859-1"', "Jos\u00e9", "latin-1"),
    ("encoding='latin1'", "\u00a0\u00ff \u0080\u009f", "latin-1"),  # first and last high bytes
    ('encoding = "iso-8859-1" standalone="yes"', "\u00c0b\u00e7", "latin-1"),
    ('encoding="GBK"', "\u4e2d\u6587 \u00b7", "gbk"),
    ("encoding = 'gb2312'", "\u4f60\u597d", "gb2312"),
    ('encoding="GB18030"', "\U00020000 \u20ac \u00e9", "gb18030"),  # four-byte forms
]


@pytest.mark.parametrize("decl,text,codec", DECLARED, ids=["iso", "latin1_edges", "lower", "gbk", "gb2312", "gb18030"])
def test_declared_encoding_is_read_as_lxml_reads_it(xml, decl, text, codec):
    data = doc(decl, text, codec)
    tree = xml.read(data)
    assert tree is not None
    got = ours(tree)
    assert got == theirs(data)
    for _, attrs, read in got:
        read.decode("utf-8")  # valid UTF-8, not the document's bytes
    # The same text declared UTF-8 reads alike.
    plain = doc('encoding="UTF-8"', text, "utf-8")
    assert ours(xml.read(plain)) == theirs(plain) == got


def test_declared_encoding_from_a_file(xml, tmp_path):
    for i, (decl, text, codec) in enumerate(DECLARED):
        data = doc(decl, text, codec)
        path = tmp_path / ("d%d.xml" % i)
        path.write_bytes(data)
        assert ours(xml.read_file(path)) == theirs(data)


# (document bytes that lxml refuses too; what the line gives)
REFUSED = [
    (b"<a><b></a>", b"XML import refused: Start-end tags mismatch at byte 8"),
    (b"", b"XML import refused: No document element found at byte 0"),
    # a lead byte whose trail is not one: not GBK, so nothing to read
    (b'<?xml version="1.0" encoding="GBK"?><a>\x81\x20</a>',
     b"XML import refused: its bytes are not in the GB encoding its declaration names"),
]


@pytest.mark.parametrize("data,line", REFUSED, ids=["mismatch", "empty", "bad_gbk"])
def test_refused_documents_log_their_line(xml, tmp_path, monkeypatch, data, line):
    monkeypatch.setenv("VQ_DATA_PATH", str(tmp_path))
    with pytest.raises(etree.XMLSyntaxError):
        etree.fromstring(data)
    assert xml.read(b"<a>fine</a>") is not None
    assert log_text(tmp_path) == b""
    assert xml.read(data) is None
    assert line in log_text(tmp_path)
    path = tmp_path / "r.xml"
    path.write_bytes(data)
    assert xml.read_file(path) is None
    assert line.replace(b"XML import", b"XML import of %s" % os.fsencode(path)) in log_text(tmp_path)


def test_refused_files_log_their_line(xml, tmp_path, monkeypatch):
    monkeypatch.setenv("VQ_DATA_PATH", str(tmp_path))
    missing = tmp_path / "none.xml"
    assert xml.read_file(missing) is None
    assert b"XML import of %s refused: it cannot be opened" % os.fsencode(missing) in log_text(tmp_path)
