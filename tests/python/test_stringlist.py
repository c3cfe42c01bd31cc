"""The string list's C API in the built module, against a Python model of the
list (orders, duplicates, names and values, text and delimited forms, the
charge against the owner state) and against Python's csv module."""
import csv
import ctypes
import io
import random

import pytest

API = """Create Free Capacity SetCapacity Count CaseSensitive SetCaseSensitive Duplicates SetDuplicates Sorted
SetSorted Sort Delimiter SetDelimiter NameValueSeparator SetNameValueSeparator QuoteChar SetQuoteChar Strings
SetStrings Names Values SetValues ValueFromIndex SetValueFromIndex IndexOf IndexOfName Find Equals Add Append
Insert Delete Exchange Move Clear Assign AddStrings Text SetText CommaText SetCommaText DelimitedText
SetDelimitedText DelimitedTextCall SetDelimitedTextCall LoadFromFile LoadFromFileW LoadFromStream SaveToFile
SaveToFileW SaveToStream""".split()

vp, cp, i64, ci = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64, ctypes.c_int


@pytest.fixture(scope="module")
def lib():
    import pyZOL

    lib = ctypes.CDLL(pyZOL.__file__)
    sig = {
        "Create": (vp, [vp]), "Free": (None, [vp]), "Count": (i64, [vp]), "Capacity": (i64, [vp]),
        "SetCapacity": (None, [vp, ctypes.c_uint64]), "Add": (i64, [vp, cp]), "Insert": (None, [vp, i64, cp]),
        "Delete": (None, [vp, i64]), "Exchange": (None, [vp, i64, i64]), "Move": (None, [vp, i64, i64]),
        "Strings": (cp, [vp, i64]), "SetStrings": (None, [vp, i64, cp]), "SetValues": (None, [vp, cp, cp]),
        "SetValueFromIndex": (None, [vp, i64, cp]), "Values": (cp, [vp, cp]), "Names": (vp, [vp, i64]),
        "ValueFromIndex": (vp, [vp, i64]), "IndexOf": (i64, [vp, cp]), "IndexOfName": (i64, [vp, cp]),
        "Find": (ci, [vp, cp, ctypes.POINTER(i64)]), "Text": (vp, [vp]), "CommaText": (vp, [vp]),
        "DelimitedText": (vp, [vp]), "SetText": (None, [vp, cp]), "SetCommaText": (None, [vp, cp]),
        "SetDelimitedText": (None, [vp, cp]), "SetDelimitedTextCall": (None, [vp, cp, ci]),
        "Clear": (None, [vp]), "Sort": (None, [vp]), "SetSorted": (None, [vp, ci]), "Sorted": (ci, [vp]),
        "SetCaseSensitive": (None, [vp, ci]), "SetDuplicates": (None, [vp, ci]), "SetDelimiter": (None, [vp, ci]),
        "SetQuoteChar": (None, [vp, ci]), "SetNameValueSeparator": (None, [vp, ci]),
        "Assign": (None, [vp, vp]), "AddStrings": (None, [vp, vp]), "Equals": (ci, [vp, vp]),
    }
    for name, (res, args) in sig.items():
        f = getattr(lib, "ZOL_StringList" + name)
        f.restype, f.argtypes = res, args
    lib.ZOL_Free.argtypes = [vp]
    lib.ZOL_SInit.argtypes = [vp]
    lib.ZOL_SFreeAll.argtypes = [vp]
    return lib


def test_every_name_resolves(lib):
    missing = [n for n in ["ZOL_StringList" + a for a in API] + ["ZOL_isTStringList", "ZOL_isStream"]
               if not hasattr(lib, n)]
    assert missing == []


class State:
    """A fresh interpreter state record (zeroed, then ZOL_SInit). Its memory counter
    follows the table list, the string table (two words) and two lock pointers."""

    def __init__(self, lib):
        self.lib = lib
        self.buf = ctypes.create_string_buffer(512)
        lib.ZOL_SInit(self.buf)
        assert self.memory == 512  # the string table's buckets

    @property
    def memory(self):
        return ctypes.c_uint64.from_buffer(self.buf, 40).value

    def close(self):
        self.lib.ZOL_SFreeAll(self.buf)


def take(lib, p):
    """A ZOL_Malloc copy handed back: its bytes, then freed."""
    try:
        return ctypes.string_at(p)
    finally:
        lib.ZOL_Free(p)


def gbk_step(t, p):
    c = t[p]
    if 0x81 <= c <= 0xFE and p + 1 < len(t):
        d = t[p + 1]
        if (0x40 <= d <= 0xFE and d != 0x7F) or 0x30 <= d <= 0x39:
            return 2
    return 1


class Model:
    """The list as the runtime specifies it, in plain Python."""

    def __init__(self):
        self.items, self.sorted, self.cs, self.dup = [], False, False, 0
        self.charge, self.charged_capacity = 0, 0
        self.delim, self.nvs, self.quote, self.lb = b",", b"=", b"'", b"\r\n"

    def before(self, s, t):
        return s < t if self.cs else s.lower() > t.lower()

    def equal(self, s, t):
        return s == t if self.cs else s.lower() == t.lower()

    def lower_bound(self, text):  # as std::lower_bound, also on a list out of order
        first, count = 0, len(self.items)
        while count > 0:
            step = count // 2
            if self.before(self.items[first + step], text):
                first, count = first + step + 1, count - step - 1
            else:
                count = step
        return first

    def push(self, s):
        self.charge += len(s) + 1
        self.items.append(s)

    def add(self, s):
        if not self.sorted:
            self.push(s)
            return len(self.items) - 1
        p = self.lower_bound(s)
        if p == len(self.items):
            self.push(s)
            return p
        if self.items[p] == s:
            if self.dup == 0:
                return p
            if self.dup != 1:
                return -1
        self.charge += len(s) + 1
        self.items.insert(p, s)
        return p

    def find(self, s):
        p = self.lower_bound(s)
        return p if p < len(self.items) and self.equal(self.items[p], s) else None

    def clear(self):
        self.charge, self.items, self.sorted = 0, [], False

    def index_of(self, s):
        return next((i for i, x in enumerate(self.items) if self.equal(x, s)), -1)

    def index_of_name(self, name):
        n = len(name)
        for i, x in enumerate(self.items):
            if len(x) > n and x[n:n + 1] == self.nvs and self.equal(x[:n], name):
                return i
        return -1

    def name_value(self, i):
        if not 0 <= i < len(self.items):
            return b"", b""
        x = self.items[i]
        p = x.find(self.nvs)
        return (b"", b"") if p <= 0 else (x[:p], x[p + 1:])

    def values(self, name):
        i = self.index_of_name(name)
        if i < 0:
            return b""
        x = self.items[i]
        return x[x.find(self.nvs) + 1:]

    def set_strings(self, i, s):
        self.charge += len(s) - len(self.items[i])
        self.items[i] = s

    def set_values(self, name, value):
        i = self.index_of_name(name)
        if i >= 0:
            self.set_strings(i, name + self.nvs + value)
        else:
            self.add(name + self.nvs + value)

    def split(self, text, sep):
        self.clear()
        if not sep:
            self.push(text)
            return
        parts = text.split(sep)
        if parts[-1] == b"":
            parts.pop()
        for x in parts:
            self.push(x)

    def delimited(self, c):
        if not self.items:
            return b""
        if self.items == [b""]:
            return self.quote * 2 if self.quote != b"\0" else b""
        out = []
        for x in self.items:
            if self.quote != b"\0" and (c in x or self.quote in x):
                x = self.quote + x.replace(self.quote, self.quote * 2) + self.quote
            out.append(x)
        return c.join(out)

    def set_delimited(self, t, c):
        self.clear()
        p, n, q = 0, len(t), self.quote[0]
        while p < n:
            if q and t[p] == q:
                field, p = b"", p + 1
                while True:
                    r = t.find(self.quote, p)
                    if r < 0:
                        field, p = field + t[p:], n
                        break
                    field += t[p:r]
                    if t[r + 1:r + 2] == self.quote:
                        field, p = field + self.quote, r + 2
                        continue
                    p = r + 1
                    break
            else:
                start = p
                while p < n and t[p] != c[0]:
                    p += gbk_step(t, p)
                field = t[start:p]
            self.push(field)
            if p < n and t[p] == c[0]:
                if p + 1 == n:
                    self.push(b"")
                p += 1


PIECES = [b"a", b"A", b"b", b"B", b"z", b"=", b",", b";", b"'", b'"', b" ", b"|", b"\xb0\xa1", b"\x81\x7c", b"k"]


def rand_text(rng, most=6):
    return b"".join(rng.choice(PIECES) for _ in range(rng.randrange(most)))


def check_same(lib, h, m, st, base, where=None):
    got = [ctypes.string_at(lib.ZOL_StringListStrings(h, i)) for i in range(lib.ZOL_StringListCount(h))]
    assert got == m.items, where
    assert st.memory - base == m.charge
    assert lib.ZOL_StringListSorted(h) == int(m.sorted)


@pytest.mark.parametrize("seed", range(6))
def test_random_operations_follow_the_model(lib, seed):
    rng = random.Random(seed)
    st = State(lib)
    base = st.memory
    h = lib.ZOL_StringListCreate(st.buf)
    m = Model()
    try:
        for step in range(700):
            op = rng.randrange(24)
            n = len(m.items)
            s = rand_text(rng)
            if op < 5:
                assert lib.ZOL_StringListAdd(h, s) == m.add(s)
            elif op == 5 and n:
                i = rng.randrange(n + 1)
                lib.ZOL_StringListInsert(h, i, s)
                m.charge += len(s) + 1
                m.items.insert(i, s)
                m.sorted = False
            elif op == 6:
                i = rng.randrange(-1, n + 2)
                lib.ZOL_StringListDelete(h, i)
                if 0 <= i < n:
                    m.charge -= len(m.items[i]) + 1
                    del m.items[i]
            elif op == 7 and n:
                i, j = rng.randrange(n), rng.randrange(n)
                lib.ZOL_StringListExchange(h, i, j)
                m.items[i], m.items[j] = m.items[j], m.items[i]
            elif op == 8 and n:
                i, j = rng.randrange(n), rng.randrange(n)
                lib.ZOL_StringListMove(h, i, j)
                m.items.insert(j, m.items.pop(i))
                m.sorted = False
            elif op == 9 and n:
                i = rng.randrange(n)
                lib.ZOL_StringListSetStrings(h, i, s)
                m.set_strings(i, s)
            elif op == 10:
                name, value = rand_text(rng, 3).replace(m.nvs, b""), rand_text(rng, 3)
                lib.ZOL_StringListSetValues(h, name, value)
                m.set_values(name, value)
            elif op == 11:
                name = rand_text(rng, 3)
                assert lib.ZOL_StringListIndexOfName(h, name) == m.index_of_name(name)
                assert ctypes.string_at(lib.ZOL_StringListValues(h, name)) == m.values(name)
                assert lib.ZOL_StringListIndexOf(h, s) == m.index_of(s)
                i = rng.randrange(-1, n + 1)
                assert take(lib, lib.ZOL_StringListNames(h, i)) == m.name_value(i)[0]
                assert take(lib, lib.ZOL_StringListValueFromIndex(h, i)) == m.name_value(i)[1]
            elif op == 12:
                idx = i64(-7)
                want = m.find(s)
                assert lib.ZOL_StringListFind(h, s, ctypes.byref(idx)) == (want is not None)
                assert idx.value == (-7 if want is None else want)
            elif op == 13:
                lib.ZOL_StringListSort(h)
                got = [ctypes.string_at(lib.ZOL_StringListStrings(h, k)) for k in range(n)]
                assert sorted(got) == sorted(m.items)
                assert all(not m.before(got[k + 1], got[k]) for k in range(n - 1))
                m.items, m.sorted = got, True  # equal strings end in no fixed order
            elif op == 14:
                on = rng.random() < 0.5
                lib.ZOL_StringListSetSorted(h, int(on))
                if on and not m.sorted:
                    m.items = [ctypes.string_at(lib.ZOL_StringListStrings(h, k)) for k in range(n)]
                m.sorted = on
            elif op == 15:
                m.cs = rng.random() < 0.5
                lib.ZOL_StringListSetCaseSensitive(h, int(m.cs))
                m.dup = rng.choice([0, 1, 2, -1])
                lib.ZOL_StringListSetDuplicates(h, m.dup)
            elif op == 16:
                m.delim = rng.choice([b",", b";", b"|"])
                lib.ZOL_StringListSetDelimiter(h, m.delim[0])
                m.quote = rng.choice([b"'", b'"', b"\0"])
                lib.ZOL_StringListSetQuoteChar(h, m.quote[0])
            elif op == 17:
                assert take(lib, lib.ZOL_StringListDelimitedText(h)) == m.delimited(m.delim)
                assert take(lib, lib.ZOL_StringListCommaText(h)) == m.delimited(b",")
                assert take(lib, lib.ZOL_StringListText(h)) == m.lb.join(m.items)
            elif op == 18:
                t = m.delimited(m.delim) if rng.random() < 0.5 else rand_text(rng, 12)
                lib.ZOL_StringListSetDelimitedText(h, t)
                m.set_delimited(t, m.delim)
            elif op == 19:
                t = b"\r\n".join(rand_text(rng) for _ in range(rng.randrange(5)))
                if rng.random() < 0.3:
                    t += b"\r\n"
                lib.ZOL_StringListSetText(h, t)
                m.split(t, b"\r\n")
            elif op == 20:
                cap = lib.ZOL_StringListCapacity(h)
                want = rng.randrange(0, n + 20)
                lib.ZOL_StringListSetCapacity(h, want)
                if want > n and want != cap:
                    m.charge += (want - m.charged_capacity) * 8
                    m.charged_capacity = want
            elif op == 21 and rng.random() < 0.2:
                lib.ZOL_StringListClear(h)
                m.clear()
                assert st.memory == base
            elif op == 22:
                other = lib.ZOL_StringListCreate(st.buf)
                lib.ZOL_StringListAssign(other, h)
                assert lib.ZOL_StringListEquals(other, h) == 1
                lib.ZOL_StringListFree(other)
            elif op == 23 and n < 40:
                lib.ZOL_StringListAddStrings(h, h)
                for x in list(m.items):
                    m.add(x)
            check_same(lib, h, m, st, base, (step, op))
    finally:
        lib.ZOL_StringListFree(h)
        after = st.memory
        st.close()
    assert after == base


def test_comma_text_against_csv(lib):
    rng = random.Random(11)
    alphabet = ["a", "b", " ", ",", "'", '"', "x y", ";", "\t", "''"]
    h = lib.ZOL_StringListCreate(None)
    try:
        for _ in range(400):
            fields = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(4))) for _ in range(rng.randrange(1, 6))]
            out = io.StringIO()
            csv.writer(out, quotechar="'", lineterminator="").writerow(fields)
            written = out.getvalue().encode()
            lib.ZOL_StringListClear(h)
            for f in fields:
                lib.ZOL_StringListAdd(h, f.encode())
            assert take(lib, lib.ZOL_StringListCommaText(h)) == written, fields
            # And back: the list reads what csv wrote, csv reads what the list wrote.
            lib.ZOL_StringListSetCommaText(h, written)
            got = [ctypes.string_at(lib.ZOL_StringListStrings(h, i)).decode()
                   for i in range(lib.ZOL_StringListCount(h))]
            assert got == next(csv.reader([written.decode()], quotechar="'")), written
            assert got == fields
    finally:
        lib.ZOL_StringListFree(h)
