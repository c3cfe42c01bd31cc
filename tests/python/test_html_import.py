"""HTML imports through the C API the module exports: a UTF-8 page is read as UTF-8 whatever
characters it holds, Python's codecs giving the text it must read as (the reader's texts are
GBK, where a character GBK cannot hold is dropped); a refused page leaves its line in the
runtime log."""
import ctypes
import re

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


# ---------------------------------------------------------------- blanks beside references

def lxml_cells(page):
    """The text of each cell that has one, as lxml reads it, the runtime's way: what GBK cannot
    hold dropped, blank runs made one blank, trimmed at the ends and around each br (a CR LF);
    an nbsp is a blank of its own, kept, that stands for the blanks beside it."""
    import lxml.html

    def tidy(text):
        text = "\u00a0".join(t.encode("gbk", "ignore").decode("gbk") for t in text.split("\u00a0"))
        text = re.sub(r"[ \t\n\v\f\r]*(\u00a0+)[ \t\n\v\f\r]*", r"\1", text)
        return re.sub(r"[ \t\n\v\f\r]+", " ", text).strip(" ").replace("\u00a0", " ")

    out = []
    for td in lxml.html.document_fromstring(page).iter("td"):
        pieces = [td.text or ""]
        for child in td:
            assert child.tag == "br"
            pieces.append(child.tail or "")
        text = "\r\n".join(tidy(p) for p in pieces)
        if text:
            out.append(text)
    return out


BESIDE_REFERENCES = [
    "a &amp; b",
    "Caf&eacute; au lait",
    "AT&amp;T Inc",
    "Procter &amp; Gamble",
    "&#1025;&#1078;&#1080;&#1082; &#1065;&#1091;&#1082;&#1072;",  # every non-ASCII character a reference
    "&#x4E2D;&#x6587; &#x6587;&#x5B57;",
    "x \r\n\t&amp;\t\t y",  # a run of blanks joins as one
    "&lt;b&gt; tag &amp;&amp; more",  # references side by side keep no blank
    "price:&#32;&#32;5",  # blanks written as references
    "Copyright &copy; 2001",  # GBK has no such character: its blanks still join as one
    "  lead &amp; trail  ",  # the text trimmed at its ends
    "one <br> two &amp; three <br>\n four",  # and around each br
    "fish & chips",  # an ampersand that opens no reference
    "a&nbsp;b",
    "a &nbsp; b",
    "a \t&nbsp;&nbsp;\n b",
    "&nbsp;",
    " &nbsp;x&nbsp; ",
    "\u00bd",  # nothing GBK holds: no text
]


@pytest.mark.parametrize("cell", BESIDE_REFERENCES)
def test_blanks_beside_references_as_lxml_reads_them(html, cell):
    page = ("<html><body><table><tr><td>%s</td></tr></table></body></html>" % cell).encode()
    assert html.texts(page) == lxml_cells(page)


def test_a_reference_to_no_entity_adds_nothing_but_its_blank(html):
    # lxml keeps such a reference as it is written; the runtime has no character for it.
    page = b"<p>a &nosuch; b</p><p>a&nosuch;b</p><p>a &nosuch;&nosuch;b</p>"
    assert html.texts(page) == ["a b", "ab", "a b"]


def test_a_page_of_character_references_as_lxml_reads_it(html):
    # A table whose every non-ASCII character is written as a decimal reference, UTF-8 text and
    # references mixed in the last row.
    rows = [["\u0401\u0436\u0438\u043a \u0429\u0443\u043a\u0430", "\u4e2d\u6587 \u6587\u5b57", "Caf\u00e9 au lait"],
            ["\u041c\u043e\u0441\u043a\u0432\u0430 \u2014 \u0433\u043e\u0440\u043e\u0434", "1 234,5", "\u00bd \u00bc"]]
    body = "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % "".join(c if ord(c) < 128 else "&#%d;" % ord(c)
                                                                       for c in cell) for cell in row)
                   for row in rows)
    body += "<tr><td>Caf\u00e9 &amp; cr\u00e8me</td><td>\u4e2d &#25991; \u5b57</td></tr>"
    page = ('<html><head><meta charset="utf-8"></head><body><table border="1">%s</table></body></html>'
            % body).encode("utf-8")
    assert html.texts(page) == lxml_cells(page)


def test_refused_pages_log_their_line(html, tmp_path, monkeypatch):
    monkeypatch.setenv("VQ_DATA_PATH", str(tmp_path))
    assert html.read(b"<p>fine</p>") is not None
    assert log_text(tmp_path) == b""
    # Every '<' may open a node: 3 MB of them claim more than a page of that size may spend.
    assert html.read(b"<" * (3 << 20)) is None
    assert b"HTML import refused: the page would cost far more" in log_text(tmp_path)
