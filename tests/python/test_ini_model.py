"""The INI engine behind the profile functions against a model written from its
rules (line kinds, folding, duplicates, insertion after the header, deletions),
on random files under random writes and deletions: the same file bytes and the
same reads. On plain files configparser agrees with both."""

import configparser
import ctypes
import os
import random
import shutil
import tempfile

import pytest
from ini_names import HEADER_NAMES, LEAD_KEYS, as_text, fold, gb18030_sections, random_header_names

U32 = ctypes.c_uint32
S = ctypes.c_char_p


class Profile:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.GetPrivateProfileString.argtypes = [S, S, S, ctypes.c_void_p, U32, S]
        lib.GetPrivateProfileString.restype = U32
        lib.GetPrivateProfileSection.argtypes = [S, ctypes.c_void_p, U32, S]
        lib.GetPrivateProfileSection.restype = U32
        lib.GetPrivateProfileSectionNames.argtypes = [ctypes.c_void_p, U32, S]
        lib.GetPrivateProfileSectionNames.restype = U32
        lib.WritePrivateProfileString.argtypes = [S, S, S, S]
        lib.WritePrivateProfileString.restype = ctypes.c_int
        self.lib = lib

    def get(self, file, section, key, default=None):
        buf = ctypes.create_string_buffer(1 << 16)
        n = self.lib.GetPrivateProfileString(section, key, default, buf, len(buf), file)
        return buf.raw[:n]

    def section(self, file, section):
        buf = ctypes.create_string_buffer(1 << 16)
        n = self.lib.GetPrivateProfileSection(section, buf, len(buf), file)
        return buf.raw[:n]

    def names(self, file):
        buf = ctypes.create_string_buffer(1 << 16)
        n = self.lib.GetPrivateProfileSectionNames(buf, len(buf), file)
        return buf.raw[:n]

    def write(self, file, section, key, value):
        return self.lib.WritePrivateProfileString(section, key, value, file)


@pytest.fixture(scope="module")
def profile():
    import pyZOL

    return Profile(pyZOL.__file__)


@pytest.fixture
def workdir():
    # tmpfs where there is one: every write syncs its file.
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    d = tempfile.mkdtemp(dir=base)
    yield d
    shutil.rmtree(d, ignore_errors=True)


class Line:
    def __init__(self, text):
        self.text = text


class Model:
    """The engine's rules, one object per file as the cache keeps it."""

    def __init__(self, data=b""):
        self.lines = []
        self.sections = {}  # folded name -> header Line
        self.keys = {}  # (folded section, folded key) -> key Line
        if data.startswith(b"\xef\xbb\xbf"):
            data = data[3:]
        cur = b""
        for text in self.split(data):
            line = Line(text)
            self.lines.append(line)
            if len(text) >= 2 and text[:1] == b"[" and text[-1:] == b"]":
                cur = fold(text[1:-1])
                self.sections[cur] = line
            elif b"=" in text:
                self.keys[(cur, fold(text.split(b"=", 1)[0]))] = line

    @staticmethod
    def split(data):
        # Every CR ends a line, and every LF not right after a CR.
        if not data:
            return []
        out = []
        for piece in data.split(b"\n"):
            parts = piece.split(b"\r")
            if piece.endswith(b"\r"):
                parts.pop()
            out.extend(parts)
        if data.endswith(b"\n"):
            out.pop()
        return out

    def bytes(self):
        return b"".join(line.text + b"\n" for line in self.lines)

    def kind(self, line):
        t = line.text
        if len(t) >= 2 and t[:1] == b"[" and t[-1:] == b"]":
            return 1
        return 2 if b"=" in t else 3

    def read(self, section, key):
        line = self.keys.get((fold(section), fold(key)))
        return None if line is None else line.text.split(b"=", 1)[1]

    def section_lines(self, section):
        header = self.sections.get(fold(section))
        if header is None:
            return []
        out = []
        for line in self.lines[self.lines.index(header) + 1 :]:
            k = self.kind(line)
            if k == 1:
                break
            if k == 2:
                out.append(line.text)
        return out

    def names(self):
        return sorted(self.sections)

    def write(self, section, key, value):
        """The write's result: 1, or 0 when it is refused and nothing changes."""
        if section is None:
            return 1
        if key is None:
            header = self.sections.pop(fold(section), None)
            if header is not None:
                start = self.lines.index(header)
                end = start + 1
                while end < len(self.lines) and self.kind(self.lines[end]) != 1:
                    end += 1
                gone = set(map(id, self.lines[start:end]))
                self.keys = {k: v for k, v in self.keys.items() if id(v) not in gone}
                del self.lines[start:end]
            return 1
        if value is None:
            line = self.keys.pop((fold(section), fold(key)), None)
            if line is not None:
                self.lines.remove(line)
            return 1
        if any(c in t for t in (section, key, value) for c in (b"\r", b"\n")):
            return 0
        if b"=" in key or b"]" in key or key.startswith(b"["):
            return 0
        slot = (fold(section), fold(key))
        text = key + b"=" + value
        if slot in self.keys:
            self.keys[slot].text = text
            return 1
        line = Line(text)
        header = self.sections.get(fold(section))
        if header is not None:
            self.lines.insert(self.lines.index(header) + 1, line)
        else:
            header = Line(b"[" + section + b"]")
            self.lines += [header, line]
            self.sections[fold(section)] = header
        self.keys[slot] = line
        return 1


# \x81\x61 and \x81\x41 (and the others with 'a'/'A', 'z'/'Z' trail bytes) are
# two characters each, never one name in two cases.
SECTIONS = [b"A", b"a", b"", b"B ", b"\xb0\xa1", b"Sec", b"[x", b"\x81\x61", b"\x81\x41"]
KEYS = [b"k", b"K", b"", b"k ", b";c", b"j", b"\xc4\xe3", b"\xb0\x61", b"\xb0\x41", b"\xd6\x7a", b"\xd6\x5a"]
KEYS_READ = KEYS + [b"x=y"]
KEYS += [b"x=y", b"[k", b"k]", b"a\nb"]
VALUES = [b"1", b"", b" v ", b"a=b", b"\xd6\xd0\xce\xc4", b"x]", b"bad\r\nline", b"v\n[A]", None]
LINE_PIECES = [
    b"[A]", b"[a]", b"[]", b"[B ]", b"[Sec]", b"[bad", b"k=1", b"K = 2", b"=e", b";c=3",
    b"; note", b"# n", b"", b"  ", b"x", b"k =4", b"j=5=6", b"\xc4\xe3=7", b"[\xb0\xa1]",
    b"[\x81\x61]", b"[\x81\x41]", b"\xb0\x61=8", b"\xb0\x41=9", b"\xd6\x7a=10",
]
ENDS = [b"\n", b"\r\n", b"\r"]


def random_file(rng):
    data = b"\xef\xbb\xbf" if rng.random() < 0.2 else b""
    n = rng.randrange(0, 14)
    for i in range(n):
        data += rng.choice(LINE_PIECES)
        if i + 1 < n or rng.random() < 0.7:
            data += rng.choice(ENDS)
    return data


def check_same(profile, path, model, on_disk):
    with open(path, "rb") as f:
        assert f.read() == on_disk
    for s in SECTIONS:
        got = profile.section(path, s)
        want = b"".join(t + b"\0" for t in model.section_lines(s)) + b"\0"
        assert got == want, s
        for k in KEYS_READ:
            want = model.read(s, k)
            assert profile.get(path, s, k, b"<absent>") == (b"<absent>" if want is None else want), (s, k)
    assert profile.names(path) == b"".join(n + b"\0" for n in model.names()) + b"\0"


@pytest.mark.timeout(120)
def test_random_files_under_random_writes(profile, workdir):
    rng = random.Random(8101)
    for round_ in range(60):
        path = os.path.join(workdir, "m%d.ini" % round_).encode()
        data = random_file(rng)
        with open(path, "wb") as f:
            f.write(data)
        model = Model(data)
        on_disk = data
        # Before any write, the reads see the file as it was loaded.
        for s in SECTIONS:
            for k in KEYS_READ:
                want = model.read(s, k)
                assert profile.get(path, s, k, b"<absent>") == (b"<absent>" if want is None else want)
        for step in range(12):
            r = rng.random()
            section = rng.choice(SECTIONS + [None]) if r > 0.05 else None
            key = rng.choice(KEYS) if rng.random() > 0.1 else None
            value = rng.choice(VALUES)
            before = model.bytes()
            want = model.write(section, key, value)
            assert profile.write(path, section, key, value) == want, (data, section, key, value)
            if want == 0:
                assert model.bytes() == before
            else:
                on_disk = model.bytes()
            check_same(profile, path, model, on_disk)
            if rng.random() < 0.1:
                # Another writer replaces the file: the next call reads it again.
                data = random_file(rng)
                with open(path, "wb") as f:
                    f.write(data)
                os.utime(path, ns=(round_ * 10**9 + step, round_ * 10**9 + step))
                model = Model(data)
                on_disk = data
                check_same(profile, path, model, on_disk)


def plain_file(rng):
    """A header first, distinct names, no comments, blanks or duplicates."""
    names = rng.sample(["Alpha", "beta", "G7", "Delta_x", "eps.1", "Zeta"], rng.randrange(1, 5))
    cp = configparser.RawConfigParser(delimiters=("=",), strict=False)
    cp.optionxform = str
    lines = []
    for name in names:
        lines.append("[%s]" % name)
        cp.add_section(name)
        for key in rng.sample(["k1", "Key2", "x_y", "v.4", "n5", "Q"], rng.randrange(0, 5)):
            value = rng.choice(["1", "", "a=b", "two words", "-3.5", "x[1]", "%(no)s"])
            lines.append("%s=%s" % (key, value))
            cp.set(name, key, value)
    return "\n".join(lines) + "\n", cp


def test_configparser_agrees_on_plain_files(profile, workdir):
    rng = random.Random(8102)
    for round_ in range(30):
        path = os.path.join(workdir, "c%d.ini" % round_)
        text, _ = plain_file(rng)
        with open(path, "w") as f:
            f.write(text)
        cp = configparser.RawConfigParser(delimiters=("=",), strict=False)
        cp.optionxform = str
        cp.read(path)
        model = Model(text.encode())
        for _ in range(6):
            section = rng.choice(cp.sections() + ["New"])
            key = rng.choice(["k1", "Key2", "fresh", "Q"])
            value = rng.choice(["1", "b=c", "word", ""])
            assert profile.write(path.encode(), section.encode(), key.encode(), value.encode()) == 1
            model.write(section.encode(), key.encode(), value.encode())
            if not cp.has_section(section):
                cp.add_section(section)
            cp.set(section, key, value)
        with open(path, "rb") as f:
            assert f.read() == model.bytes()
        fresh = configparser.RawConfigParser(delimiters=("=",), strict=False)
        fresh.optionxform = str
        fresh.read(path)
        for cpx in (cp, fresh):
            assert profile.names(path.encode()) == b"".join(
                n.upper().encode() + b"\0" for n in sorted(cpx.sections(), key=str.upper)
            ) + b"\0"
            for s in cpx.sections():
                for k, v in cpx.items(s):
                    assert profile.get(path.encode(), s.encode(), k.encode()) == v.encode(), (s, k)


def two_byte_codes():
    """Every two-byte code, lead 0x81..0xFE, trail 0x40..0xFE except 0x7F, and
    the character Python's gb18030 codec reads there."""
    codes = [bytes([lead, trail]) for lead in range(0x81, 0xFF) for trail in range(0x40, 0xFF) if trail != 0x7F]
    return [(code, code.decode("gb18030")) for code in codes]


def tag(char):
    return ("U+%04X" % ord(char)).encode()


class Reader:
    """GetPrivateProfileString over one reused buffer, for many reads."""

    def __init__(self, profile, path):
        self.lib, self.path = profile.lib, path
        self.buf = ctypes.create_string_buffer(64)

    def __call__(self, section, key):
        n = self.lib.GetPrivateProfileString(section, key, b"<absent>", self.buf, len(self.buf), self.path)
        return self.buf.raw[:n]


def names_of(profile, path, size):
    buf = ctypes.create_string_buffer(size)
    n = profile.lib.GetPrivateProfileSectionNames(buf, size, path)
    return buf.raw[:n]


@pytest.mark.timeout(120)
def test_every_two_byte_code_is_a_name_of_its_own(profile, workdir):
    codes = two_byte_codes()
    assert len(codes) == 23940 and len({c for _, c in codes}) == 23940
    # Keys: a key whose trail byte is ']' cannot be written as a key line.
    keys = [(code, char) for code, char in codes if code[1:] != b"]"]
    assert len(keys) == 23814
    kpath = os.path.join(workdir, "keys.ini").encode()
    with open(kpath, "wb") as f:
        f.write(b"[S]\n" + b"".join(code + b"=" + tag(char) + b"\n" for code, char in keys))
    read = Reader(profile, kpath)
    wrong = [code.hex() for code, char in keys if read(b"S", code) != tag(char)]
    assert wrong == [], "%d of %d keys read another key's value" % (len(wrong), len(keys))
    # Sections: each reads its own key, and the list gives every name's own bytes.
    spath = os.path.join(workdir, "sections.ini").encode()
    with open(spath, "wb") as f:
        f.write(b"".join(b"[" + code + b"]\nk=" + tag(char) + b"\n" for code, char in codes))
    read = Reader(profile, spath)
    wrong = [code.hex() for code, char in codes if read(code, b"k") != tag(char)]
    assert wrong == [], "%d of %d sections read another section's value" % (len(wrong), len(codes))
    assert names_of(profile, spath, 1 << 17) == b"".join(code + b"\0" for code, _ in codes) + b"\0"


@pytest.mark.timeout(120)
def test_gbk_twins_written_one_by_one_stay_two_names(profile, workdir):
    """The 3,067 pairs of GBK characters whose trail bytes are one ASCII letter
    in two cases, written through the profile functions: every one keeps its
    own line and value, a deletion leaves its twin, and the file read back by
    the strict gbk codec holds both."""
    pairs = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x41, 0x5B):
            upper, lower = bytes([lead, trail]), bytes([lead, trail + 0x20])
            try:
                pairs.append((upper.decode("gbk"), lower.decode("gbk")))
            except UnicodeDecodeError:
                pass
    assert len(pairs) == 3067
    path = os.path.join(workdir, "twins.ini").encode()
    for upper, lower in pairs:
        for char in (upper, lower):
            assert profile.write(path, b"S", char.encode("gbk"), tag(char)) == 1
    read = Reader(profile, path)
    wrong = [c for pair in pairs for c in pair if read(b"S", c.encode("gbk")) != tag(c)]
    assert wrong == [], "%d of %d characters read another key's value" % (len(wrong), 2 * len(pairs))
    with open(path, "rb") as f:
        lines = f.read().decode("gbk", "strict").split("\n")
    assert lines[0] == "[S]" and lines[-1] == ""
    held = dict(line.split("=", 1) for line in lines[1:-1])
    assert len(held) == len(lines) - 2 == 2 * len(pairs)
    assert all(held[c] == tag(c).decode() for pair in pairs for c in pair)
    # The three pairs and a spread of others: the deletion of one
    # character's key or section leaves its twin.
    for upper, lower in pairs[:: len(pairs) // 20] + [("丄", "乤"), ("癆", "癮"), ("諾", "謟")]:
        u, l = upper.encode("gbk"), lower.encode("gbk")
        assert profile.write(path, b"S", l, None) == 1
        assert read(b"S", l) == b"<absent>" and read(b"S", u) == tag(upper)
        assert profile.write(path, u, b"k", b"1") == 1 and profile.write(path, l, b"k", b"2") == 1
        assert read(u, b"k") == b"1" and read(l, b"k") == b"2"
        names = profile.names(path).split(b"\0")
        assert u in names and l in names
        assert profile.write(path, u, None, None) == 1
        assert read(u, b"k") == b"<absent>" and read(l, b"k") == b"2"
        assert profile.write(path, l, None, None) == 1


def test_random_names_fold_as_the_codec_splits_them(profile, workdir):
    """Short names of lead bytes, letters, digits and bytes that are no trail
    or no lead: two names are one exactly when the codec-split fold says so,
    as keys and as sections, and the section list gives the folded names."""
    rng = random.Random(8190)
    alphabet = [0x81, 0xB0, 0xFE, 0x80, 0xFF, 0x7F, 0x30, 0x20, 0x41, 0x61, 0x5A, 0x7A, 0x51, 0x71]
    for round_ in range(20):
        names = [bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 6))) for _ in range(150)]
        names = [n for n in names if not n.startswith(b"[")]
        path = os.path.join(workdir, "r%d.ini" % round_).encode()
        with open(path, "wb") as f:
            f.write(b"[S]\n" + b"".join(n + b"=%d\n" % i for i, n in enumerate(names)))
            f.write(b"".join(b"[" + n + b"]\nk=%d\n" % i for i, n in enumerate(names)))
        last = {}
        for i, n in enumerate(names):
            last[fold(n)] = b"%d" % i
        read = Reader(profile, path)
        for n in names:
            assert read(b"S", n) == last[fold(n)], n.hex()
            assert read(n, b"k") == last[fold(n)], n.hex()
        assert profile.names(path) == b"".join(n + b"\0" for n in sorted(set(last) | {b"S"})) + b"\0"


def test_names_a_gb18030_reader_reads_back(profile, workdir):
    # A section is refused exactly when configparser, reading GB18030, would not find its
    # header written by hand; a refused write leaves the file as it was, readable whole.
    names = HEADER_NAMES + random_header_names(random.Random(95), 400)
    wrong = []
    for i, name in enumerate(names):
        readable = gb18030_sections(b"[" + name + b"]\nk=v\n") == {as_text(name): {"k": "v"}}
        path = os.path.join(workdir, "h%d.ini" % i)
        with open(path, "wb") as f:
            f.write(b"[Plain]\nk=1\n")
        written = profile.write(path.encode(), name, b"k", b"v")
        with open(path, "rb") as f:
            data = f.read()
        want = {"Plain": {"k": "1"}}
        if readable:
            want.setdefault(as_text(name), {})["k"] = "v"
        if written != (1 if readable else 0) or gb18030_sections(data) != want:
            wrong.append((name, written, data))
    assert not wrong, "%d wrong, first: %r" % (len(wrong), wrong[:5])
    for key in LEAD_KEYS:
        path = os.path.join(workdir, "key.ini")
        with open(path, "wb") as f:
            f.write(b"[Plain]\nk=1\n")
        assert profile.write(path.encode(), b"S", key, b"v") == 1
        with open(path, "rb") as f:
            assert gb18030_sections(f.read()) == {"Plain": {"k": "1"}, "S": {as_text(key): "v"}}, key
