# The C API surface: each runtime folder's _api.h lists exactly the ZOL_API
# names of the folder's headers, the lists together are the exported names,
# and the six headers compile together.
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check_api.py")
FOLDERS = ["base", "text", "value", "services", "classes", "docs"]


def run(*args):
    return subprocess.run([sys.executable, CHECK, *map(str, args)], capture_output=True, text=True, timeout=60)


def test_tree_lists_its_c_api():
    r = run(ROOT)
    assert r.returncode == 0, r.stdout


def test_api_headers_compile_together(tmp_path):
    unit = tmp_path / "all.cpp"
    unit.write_text("".join('#include "runtime/%s/%s_api.h"\n' % (f, f) for f in FOLDERS))
    r = subprocess.run(["c++", "-std=c++17", "-fsyntax-only", "-I", ROOT, str(unit)], capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stderr


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def test_stale_lists_and_exports_are_reported(tmp_path):
    header = ('#pragma once\n#include "runtime/base/export.h"\n// ZOL_API here is only a comment\n'
              "ZOL_API int ZOL_One(int a);\nint Internal(void);\n"
              "ZOL_API __attribute__((noreturn)) void ZOL_Two(void);\nZOL_API char* zol_data;\n")
    write(tmp_path, "runtime/text/one.h", header)
    write(tmp_path, "python/exported_symbols.txt", "PyInit_pyZOL\nZOL_One\nZOL_Two\nzol_data\n")
    r = run("--write", tmp_path)
    assert r.returncode == 0, r.stdout
    listed = (tmp_path / "runtime/text/text_api.h").read_text()
    assert '#include "runtime/text/one.h"\n// ZOL_One ZOL_Two zol_data\n' in listed
    assert "Internal" not in listed
    assert run(tmp_path).returncode == 0
    cases = [
        # (file, new text, what the report must hold)
        ("runtime/text/one.h", header + "ZOL_API void ZOL_Three(void);\n", "runtime/text/text_api.h: differs"),
        ("runtime/text/one.h", header + "ZOL_API void ZOL_Three(void);\n",
         "ZOL_Three: declared with ZOL_API but missing from python/exported_symbols.txt"),
        ("python/exported_symbols.txt", "ZOL_One\nZOL_Two\nzol_data\nZOL_Gone\n",
         "ZOL_Gone: exported but declared with ZOL_API in no runtime header"),
        ("runtime/text/text_api.h", listed.replace("ZOL_Two ", ""), "runtime/text/text_api.h: differs"),
    ]
    for rel, text, report in cases:
        old = (tmp_path / rel).read_text()
        write(tmp_path, rel, text)
        r = run(tmp_path)
        assert r.returncode != 0 and report in r.stdout, (rel, r.stdout)
        write(tmp_path, rel, old)
