"""HTML imports through the C API the module exports: a UTF-8 page is read as UTF-8 whatever
characters it holds, Python's codecs giving the text it must read as (the reader's texts are
GBK, where a character GBK cannot hold is dropped); a refused page leaves its line in the
runtime log."""
import ctypes

import pytest

from runtime_log import log_text
from value_capi import B, ValueApi, vp


class Html(ValueApi):
    def __init__(self, path):
        super().__init__(path)
        self.lib.ZOL_HTMLToObjEx.argtypes = [vp, ctypes.c_char_p, vp, B, B]
        self.lib.ZOL_HTMLToObjEx.restype = B

    def read(self, page):
        """The page's tree, or None when the import says false."""
        lib = self.lib
        obj = lib.ZOL_NewObject()
        try:
            if not lib.ZOL_HTMLToObjEx(self.L, page, obj, False, False):
                return None
            return self.value(obj)
        finally:
            lib.ZOL_FreeObj(self.L, obj)

    def texts(self, page):
        """The values of the page's text nodes, in document order."""
        tree = self.read(page)
        out = []

        def walk(node):
            if node.get("n") == "#text":
                out.append(node["v"])
            for k in sorted(node.get("c", {})):
                walk(node["c"][k])

        walk(tree)
        return out


@pytest.fixture(scope="module")
def html():
    import pyZOL

    return Html(pyZOL.__file__)


def as_read(text):
    """The text as the reader gives it: GBK, what GBK cannot hold dropped, trimmed."""
    return text.encode("gbk", "ignore").decode("gbk").strip()


# Pages whose only high bytes beside a few 2- and 3-byte characters are one 4-byte character:
# judged by 2- and 3-byte sequences alone, under 95% of their high bytes would be good.
PAGES = [
    "you\u2019re \U0001F600\u00a0\u201cfine\u201d",
    "\u4e2d\u6587 \U00020000 \u2019",  # a CJK character beyond the basic plane
    "edge \U00010000 \U0010FFFF \u2019x\u2019",
]


@pytest.mark.parametrize("text", PAGES)
def test_utf8_page_with_four_byte_characters(html, text):
    page = ("<html><body><p>%s</p></body></html>" % text).encode("utf-8")
    assert html.texts(page) == [as_read(text)]



def test_refused_pages_log_their_line(html, tmp_path, monkeypatch):
    monkeypatch.setenv("VQ_DATA_PATH", str(tmp_path))
    assert html.read(b"<p>fine</p>") is not None
    assert log_text(tmp_path) == b""
    # Every '<' may open a node: 3 MB of them claim more than a page of that size may spend.
    assert html.read(b"<" * (3 << 20)) is None
    assert b"HTML import refused: the page would cost far more" in log_text(tmp_path)
