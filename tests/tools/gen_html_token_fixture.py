#!/usr/bin/python3
"""Writes tests/data/html/tokens_htmlparser.txt: generated well-formed HTML (quoted attributes,
comments, named and numeric references, no script or style) with the token trace that Python's
html.parser.HTMLParser (convert_charrefs=False) reads from it.

Trace lines: "S name a=v b" a start tag with its attributes (a name alone has no value) and " /"
when it closes itself, "E name" an end tag, "T text" text with numeric references resolved and
adjacent pieces joined, "R name" a named reference, "C text" a comment. Each case is two lines:
"DOC <hex of UTF-8>" and "TRACE <hex of the UTF-8 trace lines joined by newlines>"."""
import os
import random
from html.parser import HTMLParser

random.seed(20261214)
TAGS = ["div", "p", "span", "b", "a", "td", "Table", "LI", "em", "h1", "o:p", "x_y"]
EMPTY = ["br", "img", "hr", "input"]
ENTS = ["amp", "lt", "gt", "quot", "copy", "nbsp", "euro", "Alpha", "hellip", "yuml"]
WORDS = ["abc", "x y", "\u4e2d\u6587", "1.5%", "(q)", "\u00e9t\u00e9", "a=b", "!?", "\t", "\n"]


def text():
    out = []
    for _ in range(random.randint(1, 4)):
        r = random.random()
        if r < 0.6:
            out.append(random.choice(WORDS))
        elif r < 0.8:
            out.append("&%s;" % random.choice(ENTS))
        elif r < 0.9:
            out.append("&#%d;" % random.choice([65, 160, 8364, 20013, 0x1F600]))
        else:
            out.append("&#x%X;" % random.choice([0x41, 0x4E2D, 0x10041, 0x20AC]))
    return "".join(out)


def attrs():
    out = []
    for i in range(random.randint(0, 3)):
        name = random.choice(["id", "class", "href", "data-v", "title", "disabled"]) + str(i)
        r = random.random()
        if r < 0.15:
            out.append(" " + name)
        else:
            q = random.choice(['"', "'"])
            v = random.choice(["x", "a b", "1>2", "\u4e2d", "u=v", "c'd" if q == '"' else 'c"d'])
            sep = random.choice(["=", " = ", "="])
            out.append(" %s%s%s%s%s" % (name if random.random() < 0.8 else name.upper(), sep, q, v, q))
    return "".join(out)


def element(depth):
    r = random.random()
    if depth > 3 or r < 0.3:
        return text()
    if r < 0.4:
        tag = random.choice(EMPTY)
        return "<%s%s%s>" % (tag, attrs(), random.choice(["", "/", " /"]))
    if r < 0.45:
        return "<!--%s-->" % random.choice(["", " c ", "a-b", "<p>"])
    tag = random.choice(TAGS)
    inner = "".join(element(depth + 1) for _ in range(random.randint(0, 3)))
    return "<%s%s>%s</%s>" % (tag, attrs(), inner, tag)


class Trace(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.lines = []
        self.text = None

    def flush(self):
        if self.text is not None:
            self.lines.append("T " + self.text)
            self.text = None

    def add_text(self, t):
        self.text = (self.text or "") + t

    def start(self, tag, attrs, closed):
        self.flush()
        parts = [tag] + [n if v is None else "%s=%s" % (n, v) for n, v in attrs]
        self.lines.append("S " + " ".join(parts) + (" /" if closed else ""))

    def handle_starttag(self, tag, attrs):
        self.start(tag, attrs, False)

    def handle_startendtag(self, tag, attrs):
        self.start(tag, attrs, True)

    def handle_endtag(self, tag):
        self.flush()
        self.lines.append("E " + tag)

    def handle_data(self, data):
        self.add_text(data)

    def handle_charref(self, name):
        self.add_text(chr(int(name[1:], 16) if name[0] in "xX" else int(name)))

    def handle_entityref(self, name):
        self.flush()
        self.lines.append("R " + name)

    def handle_comment(self, data):
        self.flush()
        self.lines.append("C " + data)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    path = os.path.join(root, "data", "html", "tokens_htmlparser.txt")
    with open(path, "w") as f:
        for _ in range(150):
            doc = "".join(element(0) for _ in range(random.randint(1, 4)))
            t = Trace()
            t.feed(doc)
            t.close()
            t.flush()
            f.write("DOC %s\n" % doc.encode("utf-8").hex())
            f.write("TRACE %s\n" % "\n".join(t.lines).encode("utf-8").hex())


if __name__ == "__main__":
    main()
