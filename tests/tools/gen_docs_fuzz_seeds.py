#!/usr/bin/python3
"""Writes the seed corpora of the HTML and XML fuzz targets into tests/data/fuzz/<target>/: pages
and documents that reach each reader path (the first byte of a seed holds the target's flags)."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "fuzz")

HTML = [
    b"<html><head><title>T</title></head><body><p>a<p>b</body></html>",
    b"<table><tr><td>1<td>2</table><ul><li>a<li>b</ul>",
    b"<div><p>a<div>b<br>x<hr>y</div>",
    b"<a href=x/ b = 'c d' e=\"f\"g h>t</a>",
    b"a < b &amp &nbsp &nbsp;&foo;&;&#65;&#x1F600;&#xD800;&#99999999999;",
    b"<script>if (a<b) x=1;</SCRIPT><style>a</style ><!-- c --><!---->",
    b"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><p>",
    b"<?xml version=\"1.0\"?><xml><br>a</xml>b<![CDATA[x<y]]>",
    b"<b><i>x</b>y</i></b></x><body></body><p>",
    b"<p title=\"&amp;b\" t=a&amp;b x=1 x=2 y>",
    "<p>\u4e2d\u6587&times;</p>".encode("utf-8"),
    "<p>\u4e2d\u6587</p>".encode("gbk"),
    b"<p>~{VPND~}</p>",
    b"<!--<!--<![CDATA[<!DOCTYPE x \"</a</<my-tag><o:p>",
    b"<select><option>a<option>b</select><dl><dt>a<dd>b</dl>",
]
XML = [
    b"<a x=\"1\" y=\"2\">hi</a>",
    b"<?xml version=\"1.0\"?><!DOCTYPE r><!--c--><r><?p d?>  <![CDATA[ x ]]>a&amp;b</r>",
    b"<r a=\"x\ty\n\"><s/><t>\xe4\xb8\xad&#x6587;</t></r>",
    b"<r k=\"1\" j=\"2\" k=\"3\"/>",
    b"<a><b></a>",
    b"<a",
    b"",
    b"<e><e><e><e><e><e><e><e>x</e></e></e></e></e></e></e></e>",
    b"<ns:el xmlns:ns=\"urn:x\" ns:a=\"1\">t</ns:el>",
    b"<r>&lt;&gt;&quot;&apos;&#65;</r>",
    b"<r><![CDATA[]]]]><![CDATA[>]]></r>",
    b"<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;</r>",
]


def write(target, seeds, flags):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    n = 0
    for s in seeds:
        for f in flags:
            with open(os.path.join(d, "seed%02d" % n), "wb") as out:
                out.write(bytes([f]) + s)
            n += 1


write("html_tokens", HTML, [0, 3])
write("html_dom", HTML, [0, 1])
write("html_table", HTML, [0, 3])
write("xml_table", XML, [0, 1])
