"""Attribute words and existence tests of the runtime's file functions against
Python's os.stat / os.lstat, and the GUID text against uuid."""
import ctypes
import os
import socket
import stat
import uuid

import pytest


@pytest.fixture(scope="module")
def lib():
    import pyZOL

    lib = ctypes.CDLL(pyZOL.__file__)
    lib.ZOL_FileGetAttr.argtypes = [ctypes.c_char_p, ctypes.c_bool]
    lib.ZOL_FileGetAttr.restype = ctypes.c_int32
    lib.ZOL_FileGetMode.argtypes = [ctypes.c_char_p, ctypes.c_bool]
    lib.ZOL_FileGetMode.restype = ctypes.c_int32
    lib.ZOL_FileExists.argtypes = [ctypes.c_char_p, ctypes.c_bool]
    lib.ZOL_FileExists.restype = ctypes.c_bool
    lib.ZOL_DirectoryExists.argtypes = [ctypes.c_char_p, ctypes.c_bool]
    lib.ZOL_DirectoryExists.restype = ctypes.c_bool
    lib.ZOL_GuidToString.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.ZOL_GuidToString.restype = ctypes.c_char_p
    return lib


TYPE_BITS = [(stat.S_ISDIR, 0x10), (stat.S_ISBLK, 0x40), (stat.S_ISREG, 0x80), (stat.S_ISLNK, 0x400),
             (stat.S_ISSOCK, 0x10000000), (stat.S_ISCHR, 0x20000000), (stat.S_ISFIFO, 0x30000000)]
PERM_BITS = [(0o1000, 0x8000), (0o400, 0x20000), (0o200, 0x40000), (0o100, 0x80000), (0o40, 0x100000),
             (0o20, 0x200000), (0o10, 0x400000), (0o4, 0x800000), (0o2, 0x1000000), (0o1, 0x2000000),
             (0o4000, 0x40000000), (0o2000, 0x80000000)]


def expected_attr(path, follow):
    st = os.stat(path) if follow else os.lstat(path)
    a = 0
    for test, bit in TYPE_BITS:
        if test(st.st_mode):
            a |= bit
    for mode_bit, bit in PERM_BITS:
        if st.st_mode & mode_bit:
            a |= bit
    if not os.access(path, os.W_OK, effective_ids=True):
        a |= 0x1
    name = os.path.basename(path)
    if name.startswith(".") and len(name) > 1 and name != "..":
        a |= 0x2
    if stat.S_ISLNK(st.st_mode) and os.path.isdir(path):
        a |= 0x10
    return a - (1 << 32) if a & 0x80000000 else a


@pytest.fixture
def entries(tmp_path):
    (tmp_path / "file").write_bytes(b"x")
    os.chmod(tmp_path / "file", 0o4751)
    (tmp_path / ".hidden").write_bytes(b"")
    (tmp_path / "dir").mkdir()
    os.chmod(tmp_path / "dir", 0o1777)
    os.symlink(tmp_path / "file", tmp_path / "lfile")
    os.symlink(tmp_path / "dir", tmp_path / "ldir")
    os.symlink(tmp_path / "none", tmp_path / "dangling")
    os.mkfifo(tmp_path / "fifo")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock"))
    sock.close()
    names = ["file", ".hidden", "dir", "lfile", "ldir", "dangling", "fifo", "sock"]
    return [str(tmp_path / n) for n in names] + ["/dev/null"]


def test_attributes_against_stat(lib, entries):
    for path in entries:
        for follow in (False, True):
            p = path.encode()
            if follow and not os.path.exists(path):
                assert lib.ZOL_FileGetAttr(p, follow) == -1, path
                assert lib.ZOL_FileGetMode(p, follow) == -1, path
                continue
            assert lib.ZOL_FileGetAttr(p, follow) == expected_attr(path, follow), (path, follow)
            st = os.stat(path) if follow else os.lstat(path)
            assert lib.ZOL_FileGetMode(p, follow) == st.st_mode, (path, follow)


def test_existence_against_stat(lib, entries):
    for path in entries:
        p = path.encode()
        is_link = os.path.islink(path)
        target_exists = os.path.exists(path)
        assert lib.ZOL_FileExists(p, False) == (is_link or not os.path.isdir(path)), path
        assert lib.ZOL_FileExists(p, True) == (target_exists and not os.path.isdir(path)), path
        dir_like = target_exists and (stat.S_ISDIR(os.stat(path).st_mode) or stat.S_ISCHR(os.stat(path).st_mode)
                                      or stat.S_ISBLK(os.stat(path).st_mode))
        assert lib.ZOL_DirectoryExists(p, True) == dir_like, path
        assert lib.ZOL_DirectoryExists(p, False) == (dir_like or (is_link and not target_exists)), path


def test_guid_text_against_uuid(lib):
    buf = ctypes.create_string_buffer(39)
    for raw in [bytes(range(16)), b"\xff" * 16, b"\x00" * 16] + [os.urandom(16) for _ in range(50)]:
        text = lib.ZOL_GuidToString(raw, buf, 39).decode()
        assert text == "{" + str(uuid.UUID(bytes_le=raw)).upper() + "}"
