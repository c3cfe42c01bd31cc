#!/usr/bin/python3
"""Sound XML and HTML documents as dense as ordinary markup gets, for the import cost tests and the
per-byte figures of the markup budget (runtime/docs/import_budget.h): rows of short numeric cells,
short attributed elements, one-letter elements, and a mix of every node kind.

    gen_markup_docs.py OUTDIR [MEGABYTES] [NAME...]   the documents as OUTDIR/<name>.<ext>"""
import os
import sys


def repeat(unit, size):
    return unit * max(1, size // len(unit))


def documents(size):
    """name: (extension, bytes) for documents of about size bytes."""
    row = b"<tr>" + b"<td>5</td>" * 8 + b"</tr>\n"
    mixed_html, mixed_xml = [b"<html><body>"], [b'<?xml version="1.0"?>\n<!DOCTYPE r>\n<r xmlns:q="u">']
    names = [b"div", b"span", b"td", b"tr", b"p", b"a", b"li", b"b", b"i", b"table"]
    i = total = 0
    while total < size:
        n = names[i % len(names)]
        mixed_html.append(b'<%s id="x%d" class=c%d>text %d &amp; &nbsp;&#x4E2D;<br>tail<!-- c --></%s>\n' %
                          (n, i, i % 7, i, n) if i % 3 else b"<%s>%d</%s>" % (n, i, n))
        total += len(mixed_html[-1])
        i += 1
    i = total = 0
    while total < size:
        mixed_xml.append(b'<e a="%d" b="%s"><?pi %d?><![CDATA[c%d]]><!-- k --><q:f>%d</q:f>t&amp;%d</e>\n' %
                         (i, b"v" * (i % 5), i, i, i, i))
        total += len(mixed_xml[-1])
        i += 1
    return {
        "td_rows": ("html", b"<table>" + repeat(row, size) + b"</table>"),
        "td_rows_xml": ("xml", b"<r>" + repeat(row, size) + b"</r>"),
        "attributed": ("html", repeat(b"<i a=1>xy</i> ", size)),
        "attributed_xml": ("xml", b"<r>" + repeat(b'<i a="1">xy</i> ', size) + b"</r>"),
        "one_letter": ("html", repeat(b"<i>x</i>", size)),
        "mixed": ("html", b"".join(mixed_html) + b"</body></html>"),
        "mixed_xml": ("xml", b"".join(mixed_xml) + b"</r>"),
    }


def main():
    outdir = sys.argv[1]
    size = int(float(sys.argv[2]) * (1 << 20)) if len(sys.argv) > 2 else 4 << 20
    docs = documents(size)
    os.makedirs(outdir, exist_ok=True)
    for name in sys.argv[3:] or docs:
        ext, data = docs[name]
        path = os.path.join(outdir, name + "." + ext)
        with open(path, "wb") as f:
            f.write(data)
        print(path)


if __name__ == "__main__":
    main()
