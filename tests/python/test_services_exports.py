"""The module defines the services the value core once reached through weak
references: nm lists them as defined text symbols."""
import shutil
import subprocess

import pytest


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm not installed")
def test_former_weak_names_are_defined():
    import pyZOL

    out = subprocess.run(["nm", "-D", "--defined-only", pyZOL.__file__], capture_output=True, text=True,
                         check=True).stdout
    defined = {line.split()[-1] for line in out.splitlines() if line.split()[1:2] == ["T"]}
    for name in ("ZOL_AddExiting", "ZOL_GetUserNameFromL", "ZOL_FileMgrGetPrivateProfileInt",
                 "ZOL_FileSandBox", "ZOL_FileDummyA"):
        assert name in defined, name
