"""The examples of README.md and docs/*.md run as a reader runs them, so the documents cannot drift
from the module.

Convention of the documents: every ```python block is a whole script, run from the repository's
root with the module on its path. The ```text block right after it (only blank lines between) is
what the script writes, standard output and standard error together; a script without one must
write nothing. Each script runs in a child process of its own, with a wall, and must end with
status 0.

A script that names port 4443 talks to the server of the quick start: it runs with 4443 replaced by
the port of a loopback server started for it (by the quick start's own command line, on a free
port). Before comparing, and only then, "127.0.0.1:<port>" becomes "127.0.0.1:PORT" and a log line's
time stamp "[YYYY-MM-DD HH:MM:SS.mmm]" becomes "[TIME]", in the text shown as in the text written."""
import json
import os
import re
import select
import shlex
import signal
import subprocess
import sys
import time

import pytest

import pyZOL

pytestmark = pytest.mark.timeout(300)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULE_DIR = os.path.dirname(os.path.abspath(pyZOL.__file__))
DOCUMENTS = ["README.md"] + sorted(os.path.join("docs", n) for n in os.listdir(os.path.join(ROOT, "docs"))
                                   if n.endswith(".md"))
WALL = 60  # seconds one example may take; each takes a few at most
QUICK_START_PORT = "4443"
FENCE = re.compile(r"^```(\S*)\s*$")


def blocks(text):
    """The fenced blocks of a Markdown text: (language, body, first line number, last line number)."""
    out = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i].rstrip() != "```":
            body.append(lines[i])
            i += 1
        assert i < len(lines), "a fence opened on line %d is never closed" % (start + 1)
        out.append((m.group(1), "\n".join(body) + "\n", start + 1, i + 1))
        i += 1
    return out


def examples(name):
    """The python blocks of a document, each with the text shown after it ("" when none)."""
    text = open(os.path.join(ROOT, name), encoding="utf-8").read()
    found = blocks(text)
    lines = text.split("\n")
    out = []
    for n, (lang, body, first, last) in enumerate(found):
        if lang != "python":
            continue
        shown = ""
        if n + 1 < len(found) and found[n + 1][0] == "text":
            between = lines[last:found[n + 1][2] - 1]
            if all(not line.strip() for line in between):
                shown = found[n + 1][1]
        out.append(("%s:%d" % (name, first), body, shown))
    return out


ALL = [e for name in DOCUMENTS for e in examples(name)]


def normalise(text):
    text = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", text)
    return re.sub(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]", "[TIME]", text)


def quick_start_server_command():
    """The quick start's command line that starts the loopback server, as a list of words."""
    for lang, body, _, _ in blocks(open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()):
        if lang != "sh":
            continue
        for line in body.splitlines():
            if "zolserver.py" in line and "--port " + QUICK_START_PORT in line:
                return shlex.split(line.rstrip().rstrip("&"))
    raise AssertionError("the README starts no loopback server on port " + QUICK_START_PORT)


class QuickStartServer:
    """The server of the quick start, started by its own command line on a free port."""

    def __init__(self):
        words = quick_start_server_command()
        words[words.index(QUICK_START_PORT)] = "0"
        self.p = subprocess.Popen(words, cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  start_new_session=True)
        ready, _, _ = select.select([self.p.stdout], [], [], 20)
        assert ready, "the quick start's server said nothing within 20 s"
        first = self.p.stdout.readline()
        assert first, "the quick start's server ended before it said its port"
        self.port = json.loads(first)["port"]

    def stop(self):
        if self.p.poll() is None:
            os.killpg(self.p.pid, signal.SIGTERM)
        try:
            self.p.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.p.pid, signal.SIGKILL)
            self.p.wait()
        self.p.stdin.close()
        self.p.stdout.close()


def run(script):
    """What the script writes (standard output and error together) and its status, within WALL."""
    env = dict(os.environ)
    env["PYTHONPATH"] = MODULE_DIR
    env["PYTHONIOENCODING"] = "utf-8"
    env.pop("PYTHONUNBUFFERED", None)
    p = subprocess.Popen([sys.executable, "-c", script], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=WALL)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        raise AssertionError("the example ran past %d s; it wrote:\n%s" % (WALL, out.decode("utf-8", "replace")))
    return out.decode("utf-8", "replace"), p.returncode


@pytest.mark.parametrize("where,script,shown", ALL, ids=[e[0] for e in ALL])
def test_example_writes_what_the_document_shows(where, script, shown):
    server = None
    if QUICK_START_PORT in script:
        server = QuickStartServer()
        script = script.replace(QUICK_START_PORT, str(server.port))
    try:
        began = time.monotonic()
        out, status = run(script)
        took = time.monotonic() - began
    finally:
        if server:
            server.stop()
    assert status == 0, "%s ended with %d after %.1f s:\n%s" % (where, status, took, out)
    assert normalise(out) == normalise(shown), "%s wrote:\n%s" % (where, out)


def test_every_fence_is_of_a_known_language():
    # A fence mistyped (```Python, ```py) would leave its example unrun.
    assert len(examples("README.md")) >= 5
    for name in DOCUMENTS:
        found = blocks(open(os.path.join(ROOT, name), encoding="utf-8").read())
        for lang, _, first, _ in found:
            assert lang in ("python", "text", "sh", "ini", "cpp"), "%s:%d: fence %r" % (name, first, lang)


def test_no_document_names_a_machine_path():
    for name in DOCUMENTS:
        text = open(os.path.join(ROOT, name), encoding="utf-8").read()
        assert not re.search(r"/(home|work|root|Users|tmp)/", text), name


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, blanks as '-'."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower().replace("`", ""))
    return text.replace(" ", "-")


def anchors(name):
    text = open(os.path.join(ROOT, name), encoding="utf-8").read()
    inside = False
    out = set()
    for line in text.split("\n"):
        if FENCE.match(line) or line.rstrip() == "```":
            inside = not inside
        elif not inside and line.startswith("#"):
            out.add(slug(line.lstrip("#")))
    return out


def test_every_link_between_the_documents_leads_somewhere():
    for name in DOCUMENTS:
        text = open(os.path.join(ROOT, name), encoding="utf-8").read()
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
            assert os.path.exists(os.path.join(ROOT, linked)), "%s: %s" % (name, target)
            if anchor:
                assert anchor in anchors(linked), "%s: %s" % (name, target)
