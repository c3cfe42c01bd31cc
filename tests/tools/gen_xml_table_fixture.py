#!/usr/bin/python3
"""Writes tests/data/html/xml_minidom.txt: generated XML documents and the node tables expected
of them, built from the xml.dom.minidom tree (expat builder, no namespace processing) with
pugixml's default rules: text nodes of white space
only, comments, processing instructions and the document type are dropped; CDATA sections are kept.

The expected table is written as lines indented two blanks a level: "T|name|value" for a node table
of type T, "@name|value" for each attribute table (indexed, in order) before the node's children.
In names and values "\\", "|", CR, LF and tab are escaped as \\\\, \\|, \\r, \\n, \\t.
Each case is two lines: "DOC <hex of UTF-8>" and "TABLE <hex of the expected lines>"."""
import os
import random
import xml.dom.expatbuilder as expatbuilder

random.seed(1104)
TEXT = ["abc", "x y", "\u4e2d\u6587", "1 &lt; 2", "&amp;&gt;", "a|b", "tab\there", "\u00e9", "&#x4E2D;", "q\"'"]


def esc(s):
    return s.replace("\\", "\\\\").replace("|", "\\|").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")


def attrs():
    out = []
    for i in range(random.choice([0, 0, 1, 2, 3])):
        v = random.choice(["1", "a b", "x&amp;y", "\u4e2d", "l1\nl2", "t\tu", "&lt;"])
        out.append(' %s%d="%s"' % (random.choice(["id", "k", "p:q"]), i, v))
    return "".join(out)


def content(depth):
    out = []
    for _ in range(random.randint(0, 4)):
        r = random.random()
        if r < 0.3 or depth > 4:
            out.append(random.choice(TEXT + ["  ", "\n  "]))
        elif r < 0.4:
            out.append("<![CDATA[%s]]>" % random.choice(["<x>", "a&b", " ", "]"]))
        elif r < 0.5:
            out.append("<!--%s-->" % random.choice(["c", " - "]))
        elif r < 0.55:
            out.append("<?pi data?>")
        else:
            tag = random.choice(["a", "b", "item", "ns:el", "\u4e2d"])
            inner = content(depth + 1)
            out.append("<%s%s/>" % (tag, attrs()) if not inner and random.random() < 0.5
                       else "<%s%s>%s</%s>" % (tag, attrs(), inner, tag))
    return "".join(out)


def table(node, depth, out):
    pad = "  " * depth
    if node.nodeType == node.DOCUMENT_NODE:
        out.append(pad + "9|#document|")
    elif node.nodeType == node.ELEMENT_NODE:
        out.append(pad + "1|%s|" % esc(node.tagName))
        for i in range(node.attributes.length):
            a = node.attributes.item(i)
            out.append(pad + "  @%s|%s" % (esc(a.name), esc(a.value)))
    elif node.nodeType == node.TEXT_NODE:
        if not node.data.strip(" \t\r\n"):
            return
        out.append(pad + "3|#text|%s" % esc(node.data))
    elif node.nodeType == node.CDATA_SECTION_NODE:
        out.append(pad + "4|#cdata-section|%s" % esc(node.data))
    else:
        return
    for c in node.childNodes:
        table(c, depth + 1, out)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    with open(os.path.join(root, "data", "html", "xml_minidom.txt"), "w") as f:
        for _ in range(120):
            prolog = random.choice(["", '<?xml version="1.0" encoding="UTF-8"?>\n', "<!--top-->", "<!DOCTYPE r>"])
            doc = '%s<r%s>%s</r>%s' % (prolog, attrs(), content(0), random.choice(["", "\n", "<!--end-->"]))
            out = []
            table(expatbuilder.parseString(doc.encode("utf-8"), namespaces=False), 0, out)
            f.write("DOC %s\n" % doc.encode("utf-8").hex())
            f.write("TABLE %s\n" % ("\n".join(out) + "\n").encode("utf-8").hex())


if __name__ == "__main__":
    main()
