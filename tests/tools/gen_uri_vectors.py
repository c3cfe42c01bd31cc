#!/usr/bin/python3
"""Writes tests/data/uri_urlsplit.txt with urllib.parse.urlsplit/urlunsplit.

One well-formed http, https or ftp URL per line, then what Python makes of it,
fields separated by tabs, "-" for an empty field:
  url scheme username password host port query fragment unsplit
host is hostname without brackets (hosts are lower case, so hostname's
folding changes nothing); unsplit is urlunsplit of the five parts, which
the URI class's full text with user information and fragment must equal
(ports are never the scheme's default, paths never empty).
"""
import ipaddress
import os
import random
import sys
import urllib.parse

SEG = "abcdefghijklmnopqrstuvwxyz0123456789._~-"
QCH = SEG + "=&+%/:@!$'()*,;"
USR = "abcdefghijklmnopqrstuvwxyz0123456789._~-!$&'()*+,;="
DEFAULT = {"http": 80, "https": 443, "ftp": 21}


def word(rnd, chars, lo, hi):
    return "".join(rnd.choice(chars) for _ in range(rnd.randrange(lo, hi)))


def make(rnd):
    scheme = rnd.choice(["http", "https", "ftp"])
    user = ""
    r = rnd.random()
    if r < 0.2:
        user = word(rnd, USR, 1, 8) + "@"
    elif r < 0.4:
        user = word(rnd, USR, 1, 8) + ":" + word(rnd, USR, 1, 10) + "@"
    if rnd.random() < 0.15:
        host = "[" + ipaddress.IPv6Address(rnd.getrandbits(128) >> rnd.choice([0, 64, 100])).compressed + "]"
    elif rnd.random() < 0.3:
        host = ".".join(str(rnd.randrange(256)) for _ in range(4))
    else:
        host = ".".join(word(rnd, "abcdefghijklmnopqrstuvwxyz0123456789-", 1, 10) for _ in range(rnd.randrange(1, 4)))
        host = host.strip("-") or "h"
    port = ""
    if rnd.random() < 0.5:
        p = rnd.randrange(1, 65536)
        if p != DEFAULT[scheme.lower()]:
            port = ":" + str(p)
    path = "/" + "/".join(word(rnd, SEG, 0, 8) for _ in range(rnd.randrange(0, 4)))
    query = "?" + word(rnd, QCH, 1, 20) if rnd.random() < 0.5 else ""
    frag = "#" + word(rnd, QCH, 1, 12) if rnd.random() < 0.4 else ""
    return scheme + "://" + user + host + port + path + query + frag


def dash(s):
    return s if s else "-"


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "uri_urlsplit.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    rnd = random.Random(8123)
    lines = []
    for _ in range(400):
        url = make(rnd)
        s = urllib.parse.urlsplit(url)
        port = s.netloc.rsplit("]", 1)[-1].rpartition(":")[2] if s.port is not None else ""
        fields = [url, s.scheme, s.username or "", s.password or "", s.hostname or "", port, s.query, s.fragment,
                  urllib.parse.urlunsplit(s)]
        lines.append("\t".join(dash(f) for f in fields))
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
