import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SYMBOLS = os.path.join(ROOT, "python", "exported_symbols.txt")
# One line rewrites the list after a deliberate change of the C API (from the repository root):
REGENERATE = ("nm -D --defined-only build/python/pyZOL*.so | awk '{print $NF}' | LC_ALL=C sort"
              " > python/exported_symbols.txt")


def exported_names():
    import pyZOL

    out = subprocess.run(["nm", "-D", "--defined-only", pyZOL.__file__],
                         capture_output=True, text=True, check=True).stdout
    return [line.split()[-1] for line in out.splitlines() if line.strip()]


def test_module_imports_in_this_interpreter():
    import pyZOL

    assert pyZOL.__name__ == "pyZOL"


def test_module_exports_runtime_c_api_only():
    # The shared object exports the module entry point; C++ internals stay hidden
    # but for the members a hosting program calls (python/exports.map).
    names = exported_names()
    assert "PyInit_pyZOL" in names
    mangled = [n for n in names if n.startswith("_Z")]
    plain = subprocess.run(["c++filt"], input="\n".join(mangled), capture_output=True, text=True,
                           check=True).stdout.splitlines()
    host = ("ZOL_OS::", "ZOL_Logging_V2::", "TObject::~TObject()")
    assert [n for n in plain if not n.startswith(host)] == []


def test_exported_names_match_the_checked_in_list():
    # Every change of the C API shows in a diff of python/exported_symbols.txt.
    with open(SYMBOLS) as f:
        listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    built = set(exported_names())
    added = sorted(built - listed)
    removed = sorted(listed - built)
    assert not added and not removed, (
        f"exported names differ from python/exported_symbols.txt\n"
        f"  exported but not listed: {added}\n"
        f"  listed but not exported: {removed}\n"
        f"after a deliberate API change regenerate the list with:\n  {REGENERATE}")


def test_import_starts_no_thread():
    # Import builds process-wide tables only; threads come with the first client.
    code = "import os, pyZOL; print(len(os.listdir('/proc/self/task')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "1"


def test_import_starts_no_thread():
    # Start-up work is only queued at load; a fresh interpreter keeps its one thread.
    code = ("import os; before = len(os.listdir('/proc/self/task')); import pyZOL; "
            "print(before, len(os.listdir('/proc/self/task')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ), timeout=60).stdout.split()
    assert out == ["1", "1"], out
