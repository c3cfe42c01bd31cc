#!/usr/bin/python3
"""A short tour of pyZOL against a server: log in, run code, read the value as Python objects
and as a DataFrame, as source text, and read an error reply.

    /usr/bin/python3 examples/demo.py HOST PORT [USER PASSWORD]
"""
import codecs
import sys

import pyZOL


def euro(error):
    """GBK's 0x80 alone is the euro sign, which Python's gbk codec refuses."""
    if error.object[error.start:error.start + 1] == b"\x80":
        return "\u20ac", error.start + 1
    raise error


codecs.register_error("gbk-euro", euro)


def main(argv):
    host, port = argv[1], int(argv[2])
    user, password = (argv[3], argv[4]) if len(argv) > 4 else ("demo", "demo")
    client = pyZOL.Client(user, password, host, port)
    if client.login() != 1:
        print("login failed:", client.last_error())
        return 1
    print("logged in:", client.is_logined())

    # Daily bars of one stock: the server answers with a table of rows.
    r = client.exec("return nday(5, 'date', datetimetostr(sp_time()), 'close', close());",
                    stock="SH600000", cycle="日线", timeout=10000)
    print("result:", r)
    rows = r.value()
    print("as Python objects:", rows[0])
    print("as a DataFrame:")
    print(r.dataframe())
    # Source text is GBK bytes: decoded whole, as a cut may fall inside a character.
    print("as source text:", r.stn(4).decode("gbk", "gbk-euro")[:80], "...")

    # A plain value with the settings that the code sees.
    r = client.exec("return 1;", timeout=10000)
    print("echoed request:", r.value())

    # A reply that carries an error: its code and message.
    r = client.exec("raise '无效的代码';", timeout=10000)
    print("error reply:", r, "code", r.error(), "message", r.message())
    return 0 if r.error() != 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
