# The include-order check: it passes on the tree and fails on an upward include.
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check_includes.py")


def run(root):
    return subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True, timeout=60)


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def test_tree_keeps_the_order():
    r = run(ROOT)
    assert r.returncode == 0, r.stdout


def test_cases(tmp_path):
    cases = [
        # (files, fails, text the report must hold)
        ({"runtime/value/a.h": "", "runtime/text/b.cpp": '#include "runtime/value/a.h"\n'}, True,
         "runtime/text/b.cpp:1"),
        ({"runtime/text/a.h": "", "runtime/value/b.cpp": '#include "runtime/text/a.h"\n'}, False, ""),
        ({"runtime/value/a.h": "", "runtime/value/stream/b.cpp": '#include "runtime/value/a.h"\n'}, False, ""),
        ({"protocol/a.h": "", "runtime/docs/b.cpp": '#include "protocol/a.h"\n'}, True, "runtime/docs/b.cpp"),
        ({"python/a.h": "", "net/b.cpp": '#include "python/a.h"\n'}, True, "net/b.cpp"),
        ({"runtime/services/b.cpp": '#include "b.h"\n', "runtime/services/b.h": ""}, True,
         "not a path from the repository root"),
        ({"runtime/base/b.cpp": "#include <string>\n"}, False, ""),
    ]
    for i, (files, fails, text) in enumerate(cases):
        root = tmp_path / str(i)
        for rel, body in files.items():
            write(root, rel, body)
        r = run(root)
        assert (r.returncode != 0) == fails, (files, r.stdout)
        assert text in r.stdout, (files, r.stdout)
