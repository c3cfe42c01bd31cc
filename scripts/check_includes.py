#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder above its own.

The folders depend one way, lowest first:

  runtime/base < runtime/text < runtime/value < runtime/services
    < runtime/classes < runtime/docs < protocol < net < client < python

A folder may include its own headers and those of the folders below it; a
lower folder reaches an upper one at run time only through a function the
upper folder installs. Tests and benchmarks may include anything.
Usage: check_includes.py [repository root]
"""
import os
import re
import sys

ORDER = [
    "runtime/base",
    "runtime/text",
    "runtime/value",
    "runtime/services",
    "runtime/classes",
    "runtime/docs",
    "protocol",
    "net",
    "client",
    "python",
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def level(path):
    """Rank of the ordered folder holding path, or None outside them."""
    best = None
    for rank, folder in enumerate(ORDER):
        if path == folder or path.startswith(folder + "/"):
            best = rank
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    bad = []
    for top in ("runtime", "protocol", "net", "client", "python"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root)
                own = level(rel)
                if own is None:
                    bad.append(f"{rel}: not in an ordered folder")
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    if not os.path.exists(os.path.join(root, target)):
                        # Includes are written from the repository root.
                        bad.append(f"{rel}: \"{target}\" is not a path from the repository root")
                        continue
                    theirs = level(target)
                    if theirs is not None and theirs > own:
                        line = text.count("\n", 0, m.start()) + 1
                        bad.append(f"{rel}:{line}: includes \"{target}\" ({ORDER[theirs]} is above {ORDER[own]})")
    for b in bad:
        print(b)
    if bad:
        print(f"include order broken; the order is {' < '.join(ORDER)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
