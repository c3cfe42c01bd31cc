"""Runs C API calls of the runtime's services in a process of its own (the
rights file's name is fixed at its first use) and prints the answers as JSON.
Usage: services_child.py MODULE_PATH < requests.json"""
import ctypes
import json
import sys

vp = ctypes.c_void_p
HOOK = ctypes.CFUNCTYPE(ctypes.c_uint64, vp, ctypes.c_int, ctypes.c_uint64, ctypes.c_uint64)


class TObject(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("tag", ctypes.c_uint8), ("value", ctypes.c_uint64), ("aux", ctypes.c_int64), ("own", ctypes.c_uint8)]


class State(ctypes.Structure):
    _fields_ = [
        ("tables", vp),
        ("strt_size", ctypes.c_int32),
        ("strt_count", ctypes.c_int32),
        ("strt_buckets", vp),
        ("mutex", vp),
        ("rwlock", vp),
        ("memory", ctypes.c_uint64),
        ("userId", ctypes.c_ssize_t),
        ("hook", HOOK),
        ("host", vp * 8),
    ]


def main():
    lib = ctypes.CDLL(sys.argv[1])
    lib.Vq_ExecPath.restype = ctypes.c_char_p
    lib.ZOL_Free.argtypes = [vp]
    lib.ZOL_FreeObjectContent.argtypes = [vp, vp]
    requests = json.load(sys.stdin)
    keep = []
    answers = {"exec": lib.Vq_ExecPath().decode("latin-1"), "results": []}

    def state_for(user):
        s = State()
        if user is not None:  # a state with an identity; the hook names it
            s.userId = 1
            text = None if user == "<null>" else ctypes.c_char_p(user.encode("latin-1"))

            def hook(L, op, a, b, text=text):
                return ctypes.cast(text, vp).value or 0 if op == 35 and text is not None else 0

            s.hook = HOOK(hook)
            keep.append((s.hook, text))
        keep.append(s)
        return s

    log_path = requests["log"]

    def log_text():
        try:
            with open(log_path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    for r in requests["calls"]:
        s = state_for(r["user"])
        out = vp(1)
        err = vp(1)
        msg = TObject()
        before = log_text()
        alias = bytes.fromhex(r["alias"])
        if r["wide"]:
            wname = (ctypes.c_uint16 * (len(r["name"].encode("utf-16-le")) // 2 + 1))(
                *memoryview(r["name"].encode("utf-16-le")).cast("H"), 0)
            walias = (ctypes.c_uint16 * (len(alias) + 1))(*alias, 0)
            code = lib.ZOL_FileSandBoxW(ctypes.byref(out), ctypes.byref(err), r["write"], ctypes.byref(s),
                                        walias, wname, ctypes.byref(msg))
            path = None
            if out.value:
                n = 0
                while ctypes.c_uint16.from_address(out.value + 2 * n).value:
                    n += 1
                path = ctypes.string_at(out.value, 2 * n).decode("utf-16-le")
        else:
            code = lib.ZOL_FileSandBox(ctypes.byref(out), ctypes.byref(err), r["write"], ctypes.byref(s),
                                       ctypes.c_char_p(alias), ctypes.c_char_p(bytes.fromhex(r["name"])),
                                       ctypes.byref(msg))
            path = ctypes.string_at(out.value).hex() if out.value else None
        message = ctypes.string_at(msg.value).hex() if msg.tag == 2 else None
        if out.value:
            lib.ZOL_Free(out)
        lib.ZOL_FreeObjectContent(ctypes.byref(s), ctypes.byref(msg))
        after = log_text()
        answers["results"].append({"code": code, "path": path, "message": message, "err": err.value,
                                   "log": after[len(before):].hex()})
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
