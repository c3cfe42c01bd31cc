import subprocess
import sys


def test_module_imports_in_this_interpreter():
    import pyZOL

    assert pyZOL.__name__ == "pyZOL"


def test_module_exports_runtime_c_api_only():
    # The shared object exports the module entry point; C++ internals stay hidden.
    import pyZOL

    out = subprocess.run(["nm", "-D", "--defined-only", pyZOL.__file__],
                         capture_output=True, text=True, check=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert "PyInit_pyZOL" in names
    mangled = [n for n in names if n.startswith("_Z")]
    assert not mangled, mangled[:10]


def test_import_starts_no_thread():
    # Import builds process-wide tables only; threads come with the first client.
    code = "import os, pyZOL; print(len(os.listdir('/proc/self/task')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "1"
