#!/usr/bin/python3
"""Writes tests/data/html/entities_python.txt: every pair of Python's html.entities.name2codepoint,
one "name code" a line, sorted by name. The entity table must hold exactly these pairs."""
import os
from html.entities import name2codepoint

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
with open(os.path.join(root, "data", "html", "entities_python.txt"), "w") as f:
    for name in sorted(name2codepoint):
        f.write("%s %d\n" % (name, name2codepoint[name]))
