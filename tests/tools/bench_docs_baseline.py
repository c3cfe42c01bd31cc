#!/usr/bin/python3
"""Baselines for bench/bench_docs.cpp, measured on the files it wrote: the HTML page (GBK) is
decoded once, then parsed by html5lib and lxml.html.fromstring and fed to html.parser; the XML
document is parsed by lxml.etree.fromstring and xml.etree.ElementTree.fromstring. Prints one line
"name cold_seconds best_seconds" per baseline."""
import sys
import time
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

import html5lib
import lxml.etree
import lxml.html


def timed(name, f, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    print("%s %.6f %.6f" % (name, times[0], min(times)), flush=True)


def main():
    html_path, xml_path = sys.argv[1], sys.argv[2]
    page = open(html_path, "rb").read().decode("gbk")
    timed("html5lib", lambda: html5lib.parse(page), 2)
    timed("lxml.html", lambda: lxml.html.fromstring(page), 3)

    def tokenize():
        p = HTMLParser(convert_charrefs=False)
        p.feed(page)
        p.close()

    timed("html.parser", tokenize, 3)
    if xml_path != "-":
        data = open(xml_path, "rb").read()
        timed("lxml.etree", lambda: lxml.etree.fromstring(data, lxml.etree.XMLParser(huge_tree=True)), 3)
        timed("xml.etree", lambda: ET.fromstring(data), 2)


if __name__ == "__main__":
    main()
