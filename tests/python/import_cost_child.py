"""One import in a process of its own, for the import cost tests: loads the module's shared
object, imports the file through the C API and prints one JSON line with the result, the growth
of the peak resident size over the import and its CPU time.

    import_cost_child.py MODULE PATH HEADER [INDEX]

The kind follows the extension: .xlsx and .xls through ZOL_ImportObj (code 1), .dbf through
ZOL_ImportObj (code 8), .xml through ZOL_XMLToObjEx and .html through ZOL_HTMLToObjEx on the
file's bytes. With --value the table comes back as the binary stream, in hex."""
import ctypes
import json
import os
import sys
import time

vp = ctypes.c_void_p
B = ctypes.c_bool


def peak_kb():
    """The process's peak resident size: VmHWM starts afresh at exec, while getrusage's maximum
    carries the parent's peak across it."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def main():
    want_value = "--value" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--value"]
    module, path, header = args[0], args[1], args[2] == "1"
    index = len(args) > 3 and args[3] == "1"
    lib = ctypes.CDLL(module)
    lib.ZOL_GetGlobalL.restype = vp
    lib.ZOL_NewObject.restype = vp
    lib.ZOL_FreeObj.argtypes = [vp, vp]
    lib.ZOL_ObjToStrmEx.restype = vp
    lib.ZOL_ObjToStrmEx.argtypes = [vp, vp, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.ZOL_DelStrm.argtypes = [vp]
    lib.ZOL_RegisterExcelImpExp()
    lib.ZOL_ImportObj.argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, vp, vp, B, B, B, B]
    lib.ZOL_ImportObj.restype = B
    lib.ZOL_XMLToObjEx.argtypes = [vp, ctypes.c_char_p, vp, B]
    lib.ZOL_XMLToObjEx.restype = B
    lib.ZOL_HTMLToObjEx.argtypes = [vp, ctypes.c_char_p, vp, B, B]
    lib.ZOL_HTMLToObjEx.restype = B
    L = lib.ZOL_GetGlobalL()
    obj = lib.ZOL_NewObject()
    ext = os.path.splitext(path)[1].lower()
    text = None
    if ext in (".xml", ".html"):
        with open(path, "rb") as f:
            text = f.read()
    base = peak_kb()
    t0 = time.process_time()
    if ext in (".xlsx", ".xls"):
        ok = lib.ZOL_ImportObj(1, L, obj, os.fsencode(path), None, None, None, header, index, False, False)
    elif ext == ".dbf":
        ok = lib.ZOL_ImportObj(8, L, obj, os.fsencode(path), None, None, None, header, index, False, False)
    elif ext == ".xml":
        ok = lib.ZOL_XMLToObjEx(L, text, obj, header)
    else:
        ok = lib.ZOL_HTMLToObjEx(L, text, obj, header, False)
    cpu = time.process_time() - t0
    out = {"ok": bool(ok), "cpu": cpu, "growth_kb": peak_kb() - base, "size": os.path.getsize(path)}
    if want_value:
        s = lib.ZOL_ObjToStrmEx(L, obj, 0, -1, 0)
        ptr = ctypes.c_void_p.from_address(s).value
        size = ctypes.c_uint64.from_address(s + 8).value
        out["value"] = ctypes.string_at(ptr, size).hex()
        lib.ZOL_DelStrm(s)
    print(json.dumps(out), flush=True)
    # The process ends here: what the import built goes with it.
    os._exit(0)


main()
