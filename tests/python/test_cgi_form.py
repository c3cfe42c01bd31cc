"""Form values of CGI requests, read by the runtime in a child process with the
request's environment and body on standard input, against Python's email
parser (multipart) and urllib (query strings)."""
import json
import os
import random
import subprocess
import sys
from email import policy
from email.parser import BytesParser

import pyZOL

CHILD = r"""
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1])
vp = ctypes.c_void_p
lib.zolHttpGetQueryValueByNameEx.restype = ctypes.POINTER(ctypes.c_void_p)
lib.zolHttpGetQueryValueByNameEx.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_int)),
                                             ctypes.POINTER(ctypes.POINTER(ctypes.c_char_p)),
                                             ctypes.POINTER(ctypes.c_int)]
lib.ZOL_Free.argtypes = [vp]
out = {}
for name in sys.argv[2:]:
    lens = ctypes.POINTER(ctypes.c_int)()
    heads = ctypes.POINTER(ctypes.c_char_p)()
    count = ctypes.c_int(-1)
    values = lib.zolHttpGetQueryValueByNameEx(None, name.encode(), ctypes.byref(lens), ctypes.byref(heads),
                                              ctypes.byref(count))
    got = []
    for i in range(count.value):
        got.append(ctypes.string_at(values[i], lens[i]).hex())
        lib.ZOL_Free(values[i])
    out[name] = got
print(json.dumps(out))
"""


def run_request(env, body, names):
    full = {k: v for k, v in os.environ.items() if not k.startswith(("HTTP_", "CONTENT_", "QUERY_", "REQUEST_"))}
    full.update(env)
    r = subprocess.run([sys.executable, "-c", CHILD, pyZOL.__file__] + names, input=body, env=full,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    return {k: [bytes.fromhex(x) for x in v] for k, v in json.loads(r.stdout).items()}


def oracle(content_type, body):
    msg = BytesParser(policy=policy.HTTP).parsebytes(b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    values = {}
    for part in msg.iter_parts():
        name = part.get_param("name", header="content-disposition")
        values.setdefault(name.lower(), []).append(part.get_payload(decode=True))
    return values


def random_value(rng):
    alphabet = b"abcXYZ019 -_=;\"\r\n\t\x00\x80\xfe\xff"
    n = rng.choice([0, 1, 2, 5, 40, 300])
    v = bytes(rng.choice(alphabet) for _ in range(n))
    # The email parser folds a bare CR into a line break of its own; keep CRs
    # paired so both readers see the same bytes.
    return v.replace(b"\r", b"").replace(b"\n", b"\r\n")


def test_multipart_matches_email_parser():
    rng = random.Random(26)
    for round_ in range(12):
        boundary = "b%d-%x" % (round_, rng.getrandbits(40))
        names = ["f%d" % rng.randrange(4) for _ in range(rng.randrange(1, 7))]
        body = b""
        for name in names:
            body += (b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; name=\"" + name.encode() +
                     b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + random_value(rng) + b"\r\n")
        body += b"--" + boundary.encode() + b"--\r\n"
        content_type = "multipart/form-data; boundary=" + boundary
        expected = oracle(content_type, body)
        asked = sorted(set(names)) + ["absent"]
        got = run_request({"REQUEST_METHOD": "POST", "CONTENT_TYPE": content_type,
                           "CONTENT_LENGTH": str(len(body))}, body, asked)
        for name in asked:
            assert got[name] == expected.get(name, []), (name, body)


def test_query_values_of_get_and_post():
    got = run_request({"REQUEST_METHOD": "POST", "QUERY_STRING": "a=1&b=2&A=x", "CONTENT_LENGTH": "9"},
                      b"c=3&b=%41", ["a", "b", "c", "d"])
    assert got == {"a": [b"1", b"x"], "b": [b"2", b"%41"], "c": [b"3"], "d": []}


def test_short_and_oversized_bodies():
    got = run_request({"REQUEST_METHOD": "POST", "CONTENT_LENGTH": "1000000000000"}, b"a=1&b=2345", ["a"])
    assert got == {"a": []}
    got = run_request({"REQUEST_METHOD": "POST", "CONTENT_LENGTH": "50"}, b"a=1&b=2345", ["a", "b"])
    assert got == {"a": [b"1"], "b": [b"2345"]}
    got = run_request({"REQUEST_METHOD": "POST", "CONTENT_LENGTH": "5"}, b"a=1&b=2345", ["a", "b"])
    assert got == {"a": [b"1"], "b": []}  # "b" without "=" is no pair
