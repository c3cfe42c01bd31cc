"""The INI classes' C API through the shared object: byte data stored as
hexadecimal agrees with bytes.hex and bytes.fromhex, large values and a 10 MiB
binary stream go through a file and back."""

import ctypes
import os
import random

import pytest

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
        self.lib = lib

    def read(self, ini, section, key, default=None):
        p = self.lib.ZOL_IniFileReadString(None, ini, section, key, default)
        try:
            return ctypes.string_at(p)
        finally:
            self.lib.ZOL_Free(p)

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
