"""Builds the extension through CMake (the same build the tests use) and ships the shared
object with its type stubs, as the stub-only package pyZOL-stubs where type checkers look
for it. Offline: pip install --no-build-isolation ."""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # The installed module is an optimised build without debug information or tests, in a
        # tree of its own (the tests' build keeps its debug information).
        build_dir = os.environ.get("ZOL_BUILD_DIR", os.path.join(ROOT, "build-release"))
        # A build tree that exists keeps its configuration: pointing it at a virtual
        # environment's interpreter would break it once that environment is gone.
        if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                            "-DZOL_TESTS=OFF", "-DPython3_EXECUTABLE=" + os.path.realpath(sys.executable)], check=True)
        # pip shows this output (CMake's progress) with -v.
        jobs = os.environ.get("ZOL_JOBS", str(len(os.sched_getaffinity(0)) or 2))
        subprocess.run(["cmake", "--build", build_dir, "--target", "pyZOL", "-j", jobs], check=True)
        built = os.path.join(build_dir, "python", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)
        stubs = os.path.join(os.path.dirname(target), "pyZOL-stubs")
        shutil.rmtree(stubs, ignore_errors=True)
        shutil.copytree(os.path.join(ROOT, "python", "pyZOL-stubs"), stubs)


setup(ext_modules=[Extension("pyZOL", sources=[])], cmdclass={"build_ext": CMakeBuild})
