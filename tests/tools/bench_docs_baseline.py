#!/usr/bin/python3
"""Baselines for bench/bench_docs.cpp, measured on the files it wrote: the HTML page (GBK) is
decoded once, then parsed by html5lib and lxml.html.fromstring and fed to html.parser; the XML
document is parsed by lxml.etree.fromstring and xml.etree.ElementTree.fromstring. The "+tables"
baselines also convert lxml's tree to the shape of ours: per node a dict of "n" (name), "v" (text),
"t" (type), "a" (attributes) and "c" (children under 0, 1, ...). Prints one line
"name cold_seconds best_seconds growth_kib" per baseline: the first run, the best, and the growth of
the peak resident memory over the first run with its result held. A third argument names the one
baseline to run, so that each has a process of its own (Python keeps freed memory)."""
import sys
import time
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

import html5lib
import lxml.etree
import lxml.html

from proc_status import status_kib


def timed(name, f, reps):
    times = []
    growth = -1
    for i in range(reps):
        if i == 0:
            with open("/proc/self/clear_refs", "w") as c:
                c.write("5")
            base = status_kib("VmRSS:")
        t = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - t)
        if i == 0:
            growth = status_kib("VmHWM:") - base
        del result
    print("%s %.6f %.6f %d" % (name, times[0], min(times), growth), flush=True)


def to_tables(e):
    """lxml's element as a node table of ours: name, text, type, attributes, children."""
    d = {"n": e.tag if isinstance(e.tag, str) else "#comment", "v": e.text or "", "t": 1}
    if e.attrib:
        d["a"] = dict(e.attrib)
    if len(e):
        d["c"] = {i: to_tables(c) for i, c in enumerate(e)}
    return d


def main():
    html_path, xml_path = sys.argv[1], sys.argv[2]
    only = sys.argv[3] if len(sys.argv) > 3 else None  # one baseline, alone in this process
    if only:
        global timed
        run = timed

        def timed(name, f, reps):
            if name == only:
                run(name, f, reps)
    page = open(html_path, "rb").read().decode("gbk")
    timed("html5lib", lambda: html5lib.parse(page), 2)
    timed("lxml.html", lambda: lxml.html.fromstring(page), 3)
    timed("lxml.html+tables", lambda: to_tables(lxml.html.fromstring(page)), 3)

    def tokenize():
        p = HTMLParser(convert_charrefs=False)
        p.feed(page)
        p.close()

    timed("html.parser", tokenize, 3)
    if xml_path != "-":
        data = open(xml_path, "rb").read()
        timed("lxml.etree", lambda: lxml.etree.fromstring(data, lxml.etree.XMLParser(huge_tree=True)), 3)
        timed("lxml.etree+tables",
              lambda: to_tables(lxml.etree.fromstring(data, lxml.etree.XMLParser(huge_tree=True))), 3)
        timed("xml.etree", lambda: ET.fromstring(data), 2)


if __name__ == "__main__":
    main()
