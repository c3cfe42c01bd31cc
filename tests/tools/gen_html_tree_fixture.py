#!/usr/bin/python3
"""Writes tests/data/html/trees_html5lib.txt: generated, fully closed HTML documents with explicit
html, head, body and tbody (no white space between tags, no references) and the element tree
that html5lib builds from each.

The tree is one line a node, indented two blanks a level: "#document", "<name a=v ...>" for an
element with its attributes in order, a text in double quotes, "<!--x-->" for a comment. Each
case is two lines: "DOC <hex of UTF-8>" and "TREE <hex of the UTF-8 tree>"."""
import os
import random

import html5lib

random.seed(27)
WORDS = ["abc", "x y", "\u4e2d\u6587", "1.5%", "(q)", "\u00e9t\u00e9", "a=b", "!?"]


def attrs():
    out = []
    for i in range(random.choice([0, 0, 1, 2])):
        out.append(' %s%d="%s"' % (random.choice(["id", "class", "title"]), i, random.choice(WORDS)))
    return "".join(out)


def inline(depth, in_a=False):
    r = random.random()
    if depth > 4 or r < 0.4:
        return random.choice(WORDS)
    if r < 0.5:
        return random.choice(["<br>", "<br/>", '<img src="i.png">'])
    if r < 0.55:
        return "<!--%s-->" % random.choice(["c", " x "])
    tag = random.choice(["b", "i", "span", "em"] + ([] if in_a else ["a"]))
    inner = "".join(inline(depth + 1, in_a or tag == "a") for _ in range(random.randint(0, 3)))
    return "<%s%s>%s</%s>" % (tag, attrs(), inner, tag)


def flow(depth):
    """Block or inline content of a div, li or td."""
    if depth > 5 or random.random() < 0.35:
        return inline(depth)
    return block(depth)


def block(depth):
    r = random.random()
    if r < 0.3:
        return "<div%s>%s</div>" % (attrs(), "".join(flow(depth + 1) for _ in range(random.randint(0, 3))))
    if r < 0.5:
        return "<p%s>%s</p>" % (attrs(), "".join(inline(depth + 1) for _ in range(random.randint(0, 3))))
    if r < 0.6:
        return "<h1>%s</h1>" % "".join(inline(depth + 1) for _ in range(random.randint(1, 2)))
    if r < 0.8:
        items = "".join("<li%s>%s</li>" % (attrs(), "".join(flow(depth + 2) for _ in range(random.randint(0, 2))))
                        for _ in range(random.randint(1, 3)))
        return "<ul%s>%s</ul>" % (attrs(), items)
    rows = []
    for _ in range(random.randint(1, 3)):
        cells = "".join("<td%s>%s</td>" % (attrs(), "".join(flow(depth + 3) for _ in range(random.randint(0, 2))))
                        for _ in range(random.randint(1, 3)))
        rows.append("<tr>%s</tr>" % cells)
    return "<table%s><tbody>%s</tbody></table>" % (attrs(), "".join(rows))


def dump(node, depth, out):
    pad = "  " * depth
    if node.nodeType == node.DOCUMENT_NODE:
        out.append(pad + "#document")
    elif node.nodeType == node.ELEMENT_NODE:
        a = "".join(" %s=%s" % (k, v) for k, v in node.attributes.items())
        out.append(pad + "<%s%s>" % (node.tagName, a))
    elif node.nodeType == node.TEXT_NODE:
        out.append(pad + '"%s"' % node.data)
    elif node.nodeType == node.COMMENT_NODE:
        out.append(pad + "<!--%s-->" % node.data)
    else:
        return
    for c in node.childNodes:
        dump(c, depth + 1, out)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    with open(os.path.join(root, "data", "html", "trees_html5lib.txt"), "w") as f:
        for _ in range(120):
            body = "".join(block(0) for _ in range(random.randint(1, 3)))
            doc = "<html><head><title>%s</title></head><body%s>%s</body></html>" % (
                random.choice(WORDS), attrs(), body)
            out = []
            dump(html5lib.parse(doc, treebuilder="dom"), 0, out)
            f.write("DOC %s\n" % doc.encode("utf-8").hex())
            f.write("TREE %s\n" % ("\n".join(out) + "\n").encode("utf-8").hex())


if __name__ == "__main__":
    main()
