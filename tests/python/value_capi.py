"""The module's value C API through ctypes: the global state, and values that
cross in and out through the binary stream."""
import ctypes

vp = ctypes.c_void_p
B = ctypes.c_bool


class ValueApi:
    """Loads the module at path and declares the calls that move values; the
    tests' own classes declare the calls they exercise on top."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.ZOL_GetGlobalL.restype = vp
        lib.ZOL_NewObject.restype = vp
        lib.ZOL_MemToObjS.argtypes = [vp, vp, ctypes.c_char_p, ctypes.c_uint64]
        lib.ZOL_ObjToStrmEx.restype = vp
        lib.ZOL_ObjToStrmEx.argtypes = [vp, vp, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lib.ZOL_DelStrm.argtypes = [vp]
        lib.ZOL_FreeObj.argtypes = [vp, vp]
        self.lib = lib
        self.L = lib.ZOL_GetGlobalL()

    def value(self, obj):
        """The value an object holds, through the binary stream (tests/tools/zolwire.py)."""
        import zolwire

        s = self.lib.ZOL_ObjToStrmEx(self.L, obj, 0, -1, 0)
        try:
            ptr = ctypes.c_void_p.from_address(s).value
            size = ctypes.c_uint64.from_address(s + 8).value
            return zolwire.decode(ctypes.string_at(ptr, size))
        finally:
            self.lib.ZOL_DelStrm(s)
