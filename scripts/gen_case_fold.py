#!/usr/bin/python3
"""Writes runtime/text/case_fold.cpp: Unicode's full case folding of every code point, as
Python's str.casefold() gives it (the Unicode version of this Python's unicodedata).

Code points that fold to one code point go into runs: a run covers first..last, every
step-th code point from first (step 1 or 2), each folding to itself plus delta; the code
points between the members of a step-2 run fold to themselves. The few that fold to two or
three code points are listed whole. Both tables are sorted by first code point.

Run: /usr/bin/python3 scripts/gen_case_fold.py"""
import os
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "runtime", "text", "case_fold.cpp")


def folds():
    single, multi = {}, {}
    for cp in range(0x110000):
        if 0xD800 <= cp < 0xE000:
            continue
        f = chr(cp).casefold()
        if f == chr(cp):
            continue
        if len(f) == 1:
            single[cp] = ord(f)
        else:
            assert len(f) <= 3, hex(cp)
            multi[cp] = [ord(c) for c in f]
    return single, multi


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
    single, multi = folds()
    table = runs(single)
    for first, last, step, delta in table:  # the runs give back every fold, and nothing else
        for cp in range(first, last + 1):
            want = single.get(cp, cp) - cp
            assert (delta if (cp - first) % step == 0 else 0) == want, hex(cp)
    assert sum(len(range(f, l + 1, s)) for f, l, s, _ in table) == len(single)
    lines = [
        "// Written by scripts/gen_case_fold.py (Unicode %s); do not edit." % unicodedata.unidata_version,
        '#include "runtime/text/case_fold.h"',
        "",
        "#include <algorithm>",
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
        "// %d code points folding to one code point, in %d runs." % (len(single), len(table)),
        "const Run kRuns[] = {",
    ]
    lines += rows(["{0x%04X, 0x%04X, %d, %d}," % tuple(r) for r in table], 4)
    lines += [
        "};",
        "",
        "struct Multi {",
        "  char32_t cp;",
        "  char32_t to[3];",
        "};",
        "",
        "// %d code points folding to two or three." % len(multi),
        "const Multi kMulti[] = {",
    ]
    lines += rows(["{0x%04X, {0x%04X, 0x%04X, 0x%04X}}," % (cp, *(multi[cp] + [0] * (3 - len(multi[cp]))))
                   for cp in sorted(multi)], 3)
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "size_t CaseFold(char32_t cp, char32_t out[kMaxCaseFold]) {",
        "  auto m = std::lower_bound(std::begin(kMulti), std::end(kMulti), cp,",
        "                            [](const Multi& e, char32_t c) { return e.cp < c; });",
        "  if (m != std::end(kMulti) && m->cp == cp) {",
        "    size_t n = 0;",
        "    while (n < kMaxCaseFold && m->to[n]) out[n] = m->to[n], ++n;",
        "    return n;",
        "  }",
        "  auto r = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,",
        "                            [](char32_t c, const Run& e) { return c < e.first; });",
        "  out[0] = cp;",
        "  if (r != std::begin(kRuns)) {",
        "    --r;",
        "    if (cp <= r->last && (cp - r->first) % static_cast<char32_t>(r->step) == 0)",
        "      out[0] = static_cast<char32_t>(static_cast<int64_t>(cp) + r->delta);",
        "  }",
        "  return 1;",
        "}",
        "",
        "}  // namespace zolv2g",
        "",
    ]
    with open(OUT, "w") as f:
        f.write("\n".join(lines))


main()
