#!/usr/bin/python3
"""Writes tests/data/textcodec_vectors.txt with Python's base64 and urllib.parse.

Lines (byte strings in hexadecimal, "-" for empty):
  B64 data encoded          base64.b64encode
  FORM data encoded         urllib.parse.quote_plus, safe = printable ASCII
                            without the form-unsafe set, '%' and '+'
  QUERY data encoded        urllib.parse.quote, safe = printable ASCII without
                            the query-unsafe set and '%' (data holds no '%')
  UNQ text decoded          urllib.parse.unquote_to_bytes after '+' -> ' '
"""
import base64
import os
import random
import sys
import urllib.parse

FORM_UNSAFE = "\"':;<=>@[]^`{}|/\\?#&!$(),~"
QUERY_UNSAFE = "\"'<>#"
PRINTABLE = "".join(chr(c) for c in range(0x21, 0x7F))


def h(b):
    return b.hex() if b else "-"


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "textcodec_vectors.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(1214)
    lines = []
    for n in list(range(0, 8)) + [rnd.randrange(8, 120) for _ in range(60)]:
        data = bytes(rnd.randrange(256) for _ in range(n))
        lines.append("B64 %s %s" % (h(data), h(base64.b64encode(data))))
    form_safe = "".join(c for c in PRINTABLE if c not in FORM_UNSAFE + "%+")
    query_safe = "".join(c for c in PRINTABLE if c not in QUERY_UNSAFE + "%")
    for _ in range(150):
        n = rnd.randrange(1, 80)
        data = bytes(rnd.randrange(1, 256) for _ in range(n))
        # quote_plus never escapes '~', which the form set does
        form = urllib.parse.quote_plus(data, safe=form_safe).replace("~", "%7E")
        lines.append("FORM %s %s" % (h(data), h(form.encode())))
        q = bytes(b for b in data if b != 0x25) or b"a"
        lines.append("QUERY %s %s" % (h(q), h(urllib.parse.quote(q, safe=query_safe).encode())))
    alphabet = b"%%%+ab09fFgG zZ\x80\xff"
    for _ in range(150):
        text = bytes(rnd.choice(alphabet) for _ in range(rnd.randrange(1, 40)))
        dec = urllib.parse.unquote_to_bytes(text.replace(b"+", b" "))
        lines.append("UNQ %s %s" % (h(text), h(dec)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
