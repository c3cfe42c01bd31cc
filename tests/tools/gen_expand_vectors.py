#!/usr/bin/python3
"""Absolute path names and their posixpath.normpath, for the path normaliser's
test. Only names where the two rules agree: no leading "//" (kept by posixpath)
and no ".." above the root (posixpath stays at the root; the runtime empties
the path). Lines: hex of the name, a tab, hex of the normalised name."""
import posixpath
import random
import sys

PIECES = ["a", "bc", ".", "..", "", ".x", "x.", "...", "\x81", "\xb0\xa1", "d e", "~"]


def above_root(name):
    depth = 0
    for part in name.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if depth == 0:
                return True
            depth -= 1
        else:
            depth += 1
    return False


def main(out):
    rng = random.Random(20261214)
    seen = set()
    lines = []
    while len(lines) < 400:
        parts = [rng.choice(PIECES) for _ in range(rng.randint(1, 8))]
        name = "/" + "/".join(parts)
        if rng.random() < 0.3:
            name += "/"
        if name.startswith("//") or above_root(name) or name in seen:
            continue
        seen.add(name)
        raw = name.encode("latin-1")
        norm = posixpath.normpath(raw)
        lines.append(raw.hex() + "\t" + norm.hex())
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/data/services/expand_cases.txt")
