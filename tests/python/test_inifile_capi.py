"""The INI classes' C API through the shared object: byte data stored as
hexadecimal agrees with bytes.hex and bytes.fromhex, large values and a 10 MiB
binary stream go through a file and back, and GBK characters whose trail
bytes differ only in ASCII case are names of their own."""

import ctypes
import os
import random

import pytest
from ini_names import fold

vp = ctypes.c_void_p
S = ctypes.c_char_p


class IniApi:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.ZOL_IniFileCreate.restype = vp
        lib.ZOL_IniFileCreate.argtypes = [vp, S]
        lib.ZOL_IniFileDelete.argtypes = [vp, vp]
        lib.ZOL_IniFileReadString.restype = vp
        lib.ZOL_IniFileReadString.argtypes = [vp, vp, S, S, S]
        lib.ZOL_IniFileWriteString.restype = ctypes.c_bool
        lib.ZOL_IniFileWriteString.argtypes = [vp, vp, S, S, S]
        lib.ZOL_IniFileReadBinaryStream.restype = ctypes.c_int
        lib.ZOL_IniFileReadBinaryStream.argtypes = [vp, vp, S, S, vp]
        lib.ZOL_IniFileWriteBinaryStream.restype = ctypes.c_bool
        lib.ZOL_IniFileWriteBinaryStream.argtypes = [vp, vp, S, S, vp]
        lib.ZOL_StreamMemCreate.restype = vp
        lib.ZOL_StreamMemCreate.argtypes = [ctypes.c_uint64]
        lib.ZOL_StreamFree.argtypes = [vp]
        lib.ZOL_StreamWrite.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
        lib.ZOL_StreamWrite.restype = ctypes.c_int
        lib.ZOL_StreamRead.argtypes = [vp, ctypes.c_void_p, ctypes.c_int]
        lib.ZOL_StreamRead.restype = ctypes.c_int
        lib.ZOL_StreamSetPosition.argtypes = [vp, ctypes.c_int64]
        lib.ZOL_StreamGetSize.argtypes = [vp]
        lib.ZOL_StreamGetSize.restype = ctypes.c_int64
        lib.ZOL_Free.argtypes = [vp]
        lib.ZOL_AlterIniFileCreate.restype = vp
        lib.ZOL_AlterIniFileCreate.argtypes = [vp, S, S]
        for name in ("SectionExists", "EraseSection"):
            getattr(lib, "ZOL_IniFile" + name).restype = ctypes.c_bool
            getattr(lib, "ZOL_IniFile" + name).argtypes = [vp, vp, S]
        for name in ("ValueExists", "DeleteKey"):
            getattr(lib, "ZOL_IniFile" + name).restype = ctypes.c_bool
            getattr(lib, "ZOL_IniFile" + name).argtypes = [vp, vp, S, S]
        lib.ZOL_IniFileReadSection.argtypes = [vp, vp, S, vp]
        lib.ZOL_IniFileReadSections.argtypes = [vp, vp, vp]
        lib.ZOL_StringListCreate.restype = vp
        lib.ZOL_StringListCreate.argtypes = [vp]
        lib.ZOL_StringListFree.argtypes = [vp]
        lib.ZOL_StringListCount.restype = ctypes.c_int64
        lib.ZOL_StringListCount.argtypes = [vp]
        lib.ZOL_StringListStrings.restype = ctypes.c_char_p
        lib.ZOL_StringListStrings.argtypes = [vp, ctypes.c_int64]
        self.lib = lib

    def read(self, ini, section, key, default=None):
        p = self.lib.ZOL_IniFileReadString(None, ini, section, key, default)
        try:
            return ctypes.string_at(p)
        finally:
            self.lib.ZOL_Free(p)

    def listed(self, fill):
        """The items a ReadSection or ReadSections call puts in a new list."""
        h = self.lib.ZOL_StringListCreate(None)
        try:
            fill(h)
            return [self.lib.ZOL_StringListStrings(h, i) for i in range(self.lib.ZOL_StringListCount(h))]
        finally:
            self.lib.ZOL_StringListFree(h)

    def stream(self, data=b""):
        s = self.lib.ZOL_StreamMemCreate(0)
        if data:
            assert self.lib.ZOL_StreamWrite(s, data, len(data)) == len(data)
        self.lib.ZOL_StreamSetPosition(s, 0)
        return s

    def stream_bytes(self, s):
        n = self.lib.ZOL_StreamGetSize(s)
        buf = ctypes.create_string_buffer(n)
        self.lib.ZOL_StreamSetPosition(s, 0)
        assert self.lib.ZOL_StreamRead(s, buf, n) == n
        return buf.raw


@pytest.fixture(scope="module")
def api():
    import pyZOL

    return IniApi(pyZOL.__file__)


def test_hex_matches_python(api, tmp_path):
    path = str(tmp_path / "h.ini").encode()
    lib = api.lib
    ini = lib.ZOL_IniFileCreate(None, path)
    rng = random.Random(8103)
    try:
        for n in (0, 1, 2, 255, 256, 4097):
            data = bytes(rng.randrange(256) for _ in range(n))
            s = api.stream(data)
            assert lib.ZOL_IniFileWriteBinaryStream(None, ini, b"B", b"k", s)
            lib.ZOL_StreamFree(s)
            assert api.read(ini, b"B", b"k") == data.hex().encode()
            # Upper-case digits read too, and the bytes come back.
            for text in (data.hex(), data.hex().upper()):
                assert lib.ZOL_IniFileWriteString(None, ini, b"B", b"u", text.encode())
                out = api.stream()
                assert lib.ZOL_IniFileReadBinaryStream(None, ini, b"B", b"u", out) == n
                assert api.stream_bytes(out) == bytes.fromhex(text)
                lib.ZOL_StreamFree(out)
    finally:
        lib.ZOL_IniFileDelete(None, ini)


def test_large_values_round_trip(api, tmp_path):
    path = str(tmp_path / "big.ini").encode()
    lib = api.lib
    ini = lib.ZOL_IniFileCreate(None, path)
    try:
        value = os.urandom(1 << 19).hex().encode()  # 1 MiB of text
        assert lib.ZOL_IniFileWriteString(None, ini, b"S", b"v", value)
        data = os.urandom(10 * 1024 * 1024)
        s = api.stream(data)
        assert lib.ZOL_IniFileWriteBinaryStream(None, ini, b"S", b"bin", s)
        lib.ZOL_StreamFree(s)
    finally:
        lib.ZOL_IniFileDelete(None, ini)
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    assert lines[:3] == [b"[S]", b"bin=" + data.hex().encode(), b"v=" + value]
    again = lib.ZOL_IniFileCreate(None, path)
    try:
        assert api.read(again, b"S", b"v") == value
        out = api.stream()
        assert lib.ZOL_IniFileReadBinaryStream(None, again, b"S", b"bin", out) == len(data)
        assert api.stream_bytes(out) == data
        lib.ZOL_StreamFree(out)
    finally:
        lib.ZOL_IniFileDelete(None, again)


# Two names and whether they are one: ASCII in two cases is; 乤/丄, 癮/癆 and
# 謟/諾, whose trail bytes are one letter in two cases, are two characters.
TWINS = [("ab", "AB", True), ("乤", "丄", False), ("癮", "癆", False), ("謟", "諾", False), ("x癮y", "X癆Y", False)]


@pytest.mark.parametrize("a, b, one", TWINS)
def test_gbk_twins_are_two_names(api, tmp_path, a, b, one):
    lib = api.lib
    main, alt = str(tmp_path / "main.ini").encode(), str(tmp_path / "alt.ini").encode()
    ea, eb = a.encode("gbk"), b.encode("gbk")
    assert ea.decode("gbk") != eb.decode("gbk") or one
    for ini in (lib.ZOL_IniFileCreate(None, main), lib.ZOL_AlterIniFileCreate(None, main, alt)):
        try:
            assert lib.ZOL_IniFileWriteString(None, ini, b"S", ea, b"1")
            assert lib.ZOL_IniFileWriteString(None, ini, b"S", eb, b"2")
            assert api.read(ini, b"S", ea) == (b"2" if one else b"1")
            assert api.read(ini, b"S", eb) == b"2"
            keys = api.listed(lambda h: lib.ZOL_IniFileReadSection(None, ini, b"S", h))
            assert keys == ([eb] if one else [eb, ea])
            with open(main, "rb") as f:
                lines = f.read().decode("gbk", "strict").split("\n")
            assert lines == (["[S]", b + "=2", ""] if one else ["[S]", b + "=2", a + "=1", ""])
            assert lib.ZOL_IniFileDeleteKey(None, ini, b"S", ea)
            assert lib.ZOL_IniFileValueExists(None, ini, b"S", eb) == (not one)
            assert lib.ZOL_IniFileValueExists(None, ini, b"S", ea) is False
            # Sections: the list gives each name's own bytes, its ASCII letters folded.
            assert lib.ZOL_IniFileWriteString(None, ini, ea, b"k", b"1")
            assert lib.ZOL_IniFileWriteString(None, ini, eb, b"k", b"2")
            names = api.listed(lambda h: lib.ZOL_IniFileReadSections(None, ini, h))
            assert names == sorted({b"S", fold(ea), fold(eb)})
            assert lib.ZOL_IniFileEraseSection(None, ini, ea)
            assert lib.ZOL_IniFileSectionExists(None, ini, eb) == (not one)
            assert lib.ZOL_IniFileSectionExists(None, ini, ea) is False
            assert api.read(ini, eb, b"k") == (b"" if one else b"2")
            assert lib.ZOL_IniFileEraseSection(None, ini, eb) and lib.ZOL_IniFileEraseSection(None, ini, b"S")
        finally:
            lib.ZOL_IniFileDelete(None, ini)
    # The alternate file's names join the main file's unless they are one name.
    with open(main, "wb") as f:
        f.write(b"[" + ea + b"]\n" + ea + b"=1\n")
    with open(alt, "wb") as f:
        f.write(b"[" + eb + b"]\nk=2\n[" + ea + b"]\n" + eb + b"=3\n")
    ini = lib.ZOL_AlterIniFileCreate(None, main, alt)
    try:
        names = api.listed(lambda h: lib.ZOL_IniFileReadSections(None, ini, h))
        assert names == ([fold(ea)] if one else [fold(ea), eb])
        keys = api.listed(lambda h: lib.ZOL_IniFileReadSection(None, ini, ea, h))
        assert keys == ([ea] if one else [ea, eb])
        assert api.read(ini, ea, eb) == (b"1" if one else b"3")
        assert api.read(ini, eb, b"k") == b"2"
    finally:
        lib.ZOL_IniFileDelete(None, ini)
