#!/usr/bin/python3
"""Writes runtime/text/case_fold.cpp: Unicode's simple case folding of every code point, the
entries of status C and S of the Unicode data file CaseFolding.txt (Debian's unicode-data
package puts it in /usr/share/unicode/). The full foldings (F: ß to ss) and the Turkic ones
(T) are left out: each code point folds to one code point.

The folds go into runs: a run covers first..last, every step-th code point from first
(step 1 or 2), each folding to itself plus delta; the code points between the members of a
step-2 run fold to themselves. The table is sorted by first code point.

Run: /usr/bin/python3 scripts/gen_case_fold.py [CaseFolding.txt]"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "runtime", "text", "case_fold.cpp")
SOURCE = "/usr/share/unicode/CaseFolding.txt"


def read(path):
    """The file's Unicode version, and its simple folds: code point -> code point."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    version = re.match(r"# CaseFolding-(\d+\.\d+\.\d+)\.txt", text)
    assert version, "not a CaseFolding.txt"
    folds = {}
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        code, status, mapping = (field.strip() for field in line.split(";")[:3])
        if status not in ("C", "S"):
            continue
        cp, to = int(code, 16), mapping.split()
        assert len(to) == 1 and cp not in folds, line
        folds[cp] = int(to[0], 16)
    return version.group(1), folds


def runs(single):
    out = []  # [first, last, step, delta]
    for cp in sorted(single):
        delta = single[cp] - cp
        if out:
            first, last, step, d = out[-1]
            if d == delta and first == last and cp - last in (1, 2):
                out[-1] = [first, cp, cp - last, d]
                continue
            if d == delta and first != last and cp - last == step:
                out[-1][1] = cp
                continue
        out.append([cp, cp, 1, delta])
    return out


def rows(items, per):
    return ["    " + " ".join(items[i:i + per]) for i in range(0, len(items), per)]


def main():
    version, single = read(sys.argv[1] if len(sys.argv) > 1 else SOURCE)
    table = runs(single)
    for first, last, step, delta in table:  # the runs give back every fold, and nothing else
        for cp in range(first, last + 1):
            want = single.get(cp, cp) - cp
            assert (delta if (cp - first) % step == 0 else 0) == want, hex(cp)
    assert sum(len(range(f, l + 1, s)) for f, l, s, _ in table) == len(single)
    lines = [
        "// Written by scripts/gen_case_fold.py from CaseFolding-%s.txt; do not edit." % version,
        '#include "runtime/text/case_fold.h"',
        "",
        "#include <algorithm>",
        "#include <cstdint>",
        "#include <iterator>",
        "",
        "namespace zolv2g {",
        "namespace {",
        "",
        "struct Run {",
        "  char32_t first, last;",
        "  int step;",
        "  int delta;",
        "};",
        "",
        "// %d code points folding to another, in %d runs." % (len(single), len(table)),
        "const Run kRuns[] = {",
    ]
    lines += rows(["{0x%04X, 0x%04X, %d, %d}," % tuple(r) for r in table], 4)
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "char32_t CaseFold(char32_t cp) {",
        "  auto r = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,",
        "                            [](char32_t c, const Run& e) { return c < e.first; });",
        "  if (r == std::begin(kRuns)) return cp;",
        "  --r;",
        "  if (cp > r->last || (cp - r->first) % static_cast<char32_t>(r->step) != 0) return cp;",
        "  return static_cast<char32_t>(static_cast<int64_t>(cp) + r->delta);",
        "}",
        "",
        "}  // namespace zolv2g",
        "",
    ]
    with open(OUT, "w") as f:
        f.write("\n".join(lines))


main()
