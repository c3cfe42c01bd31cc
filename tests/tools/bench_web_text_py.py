#!/usr/bin/python3
"""Baselines for bench/bench_web_text.cpp, run on the same data. Prints
"cold best" wall seconds of the measure named by the first argument:
  multipart FILE BOUNDARY  every part's value of the multipart/form-data body
                           in FILE by email's BytesParser (policy.HTTP)
  decode FILE              urllib.parse.unquote_plus of FILE's text
  urls FILE                urllib.parse.urljoin of each "base url" line
"""
import sys
import urllib.parse
from email import policy
from email.parser import BytesParser

from bench_script_classes_py import timed


def multipart(path, boundary):
    body = open(path, "rb").read()
    head = b"Content-Type: multipart/form-data; boundary=" + boundary.encode() + b"\r\n\r\n"

    def run():
        msg = BytesParser(policy=policy.HTTP).parsebytes(head + body)
        n = 0
        for part in msg.iter_parts():
            part.get_param("name", header="content-disposition")
            n += len(part.get_payload(decode=True))
        return n

    timed(run, 3)


def decode(path):
    text = open(path, encoding="latin-1").read()
    timed(lambda: urllib.parse.unquote_plus(text, encoding="latin-1"), 3)


def urls(path):
    pairs = [line.split(" ") for line in open(path, encoding="latin-1").read().split("\n") if line]
    join = urllib.parse.urljoin
    timed(lambda: [join(b, u) for b, u in pairs], 3)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "multipart":
        multipart(sys.argv[2], sys.argv[3])
    elif cmd == "decode":
        decode(sys.argv[2])
    else:
        urls(sys.argv[2])
