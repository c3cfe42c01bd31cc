#!/usr/bin/python3
"""Writes runtime/text/mac_codepages.cpp: the upper halves (bytes 0x80-0xFF) of Apple's
single-byte code pages by their Windows numbers, from Python's codecs, and from Perl's
Encode for the two Python lacks (Hebrew, Thai).

A byte without a character is 0 in its table. Where Apple maps a byte to a character
followed by a rendering hint from the private use area (Thai) or preceded by one (Hebrew),
the table keeps the first character outside that area; the two Hebrew bytes that stand for
two real characters keep the first of them."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "runtime", "text", "mac_codepages.cpp")

PYTHON = [(10000, "mac_roman", "Roman"), (10004, "mac_arabic", "Arabic"), (10006, "mac_greek", "Greek"),
          (10007, "mac_cyrillic", "Cyrillic"), (10010, "mac_romanian", "Romanian"),
          (10029, "mac_latin2", "Central European"), (10079, "mac_iceland", "Icelandic"),
          (10081, "mac_turkish", "Turkish"), (10082, "mac_croatian", "Croatian")]
PERL = [(10005, "MacHebrew", "Hebrew"), (10021, "MacThai", "Thai")]


def from_python(codec):
    out = []
    for b in range(0x80, 0x100):
        try:
            out.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            out.append(0)
    return out


def from_perl(name):
    script = ('for $b (128..255) { my $s = eval { Encode::decode("%s", chr($b), Encode::FB_CROAK) };'
              ' print defined $s ? join(",", map { ord } split //, $s) : "0", "\\n" }' % name)
    lines = subprocess.run(["perl", "-MEncode", "-e", script], check=True, capture_output=True,
                           text=True).stdout.split()
    assert len(lines) == 128
    out = []
    for line in lines:
        units = [int(u) for u in line.split(",")]
        real = [u for u in units if not 0xE000 <= u <= 0xF8FF]
        out.append(real[0] if real else 0)
    return out


def main():
    tables = [(page, from_python(codec), what) for page, codec, what in PYTHON]
    tables += [(page, from_perl(name), what) for page, name, what in PERL]
    tables.sort()
    lines = ["// Written by scripts/gen_mac_codepages.py; do not edit.",
             '#include "runtime/text/mac_codepages.h"', "", "#include <algorithm>", "#include <iterator>", "",
             "namespace zolv2g {", "namespace {", ""]
    for page, high, what in tables:
        lines.append("// %d: Mac %s." % (page, what))
        lines.append("const char16_t k%d[128] = {" % page)
        for i in range(0, 128, 8):
            lines.append("    " + " ".join("0x%04X," % u for u in high[i:i + 8]))
        lines.append("};")
    lines += ["", "struct Table {", "  int page;", "  const char16_t* high;", "};",
              "// Sorted by number for the binary search below.", "const Table kTables[] = {"]
    lines += ["    {%d, k%d}," % (page, page) for page, _, _ in tables]
    lines += ["};", "", "}  // namespace", "",
              "const char16_t* MacCodePageHigh(int codePage) {",
              "  const Table* end = std::end(kTables);",
              "  const Table* it = std::lower_bound(std::begin(kTables), end, codePage,",
              "                                     [](const Table& t, int p) { return t.page < p; });",
              "  return it != end && it->page == codePage ? it->high : nullptr;", "}", "",
              "}  // namespace zolv2g", ""]
    with open(OUT, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
