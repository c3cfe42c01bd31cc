"""Imports bounded by their input: each hostile document of tests/tools/gen_hostile_docs.py is
imported in a process of its own (tests/python/import_cost_child.py), whose peak resident growth
and CPU time must stay within a rule of the file's size; the sound documents of realistic size
beside them import whole and equal to what openpyxl, xlrd and dbfread read."""
import json
import os
import subprocess
import sys
import time

import dbfread
import openpyxl
import pytest
import xlrd

import gen_hostile_docs
import gen_markup_docs
import zolwire

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1 << 20

# Peak growth within per-byte times the file plus 64 MB, and 2 s of CPU. The import budget
# (runtime/docs/import_budget.h) is 64 units per byte (176 for markup) plus 48 MB: the rule
# leaves room for what the budget does not see, the file's own bytes and the allocator's slack
# (for markup about a tenth: the blocks of its tables are rounded up to their size classes).
PER_BYTE = {"xlsx": 64, "xls": 64, "dbf": 64, "xml": 192, "html": 192}
CPU = 2.0
# What copying 640 MB into fresh memory takes at most on an idle machine: on a loaded one (page
# faults of a busy host cost many times more) the CPU rule stretches by the copy's slowdown, as
# the imports, which take their memory the same way, slow with it.
IDLE_COPY = 0.5

# name: (header flag, imported): whether the import must succeed (True) or fail (False).
HOSTILE = {
    "shared_1mb_500": (False, False),
    "shared_1mb_200k": (False, False),
    "whitespace_900mb": (False, False),
    "dense_4000x16384": (False, False),
    "empty_si_2m": (False, False),
    "nested_2m": (False, False),
    "colliding_headers": (True, False),
    "colliding_headers_3": (True, False),
    "spread_headers_3": (True, True),
    "xls_corners": (False, True),
    "xls_labelsst_65000": (False, False),
    "dbf_empty_fields_1m": (False, False),
    "xml_siblings_250k": (False, True),
    "html_siblings_250k": (False, True),
    "attributes_6m": (False, False),
    "empty_si_17m": (False, False),
    "html_lt_4mb": (False, False),
    "dbf_zero_width_250x600k": (False, False),
}

# Sound pages that leave out the end tags HTML lets them leave out, nesting thousands deep: each
# imports within the rule and 2 s of CPU per MB.
SOUND_PAGES = ["html_unclosed_li_2000", "html_unclosed_cells_5000", "html_portal_3_6mb"]


@pytest.fixture(scope="session")
def module_path():
    import pyZOL

    return pyZOL.__file__


@pytest.fixture(scope="session")
def cpu_limit():
    block = bytearray(64 << 20)

    def copy():
        t0 = time.process_time()
        for _ in range(10):
            c = bytes(block)
            del c
        return time.process_time() - t0

    return CPU * max(1.0, min(copy(), copy(), copy()) / IDLE_COPY)


@pytest.fixture(scope="session")
def docs(tmp_path_factory):
    out = tmp_path_factory.mktemp("hostile_docs")
    cases = dict(gen_hostile_docs.hostile(), **gen_hostile_docs.sound(), **gen_hostile_docs.attribute_pages())
    return {name: gen_hostile_docs.write(str(out), name, case) for name, case in cases.items()}


def run(module_path, path, header, index=False, value=False):
    cmd = [sys.executable, os.path.join(HERE, "import_cost_child.py"), module_path, path, "1" if header else "0",
           "1" if index else "0"] + (["--value"] if value else [])
    p = subprocess.run(cmd, capture_output=True, timeout=120)
    assert p.returncode == 0, p.stderr.decode(errors="replace")
    return json.loads(p.stdout.decode().strip().splitlines()[-1]), p.stderr.decode(errors="replace")


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_document_costs_within_the_rule(module_path, docs, cpu_limit, name):
    header, imported = HOSTILE[name]
    path = docs[name]
    r, err = run(module_path, path, header)
    ext = os.path.splitext(path)[1][1:]
    limit = PER_BYTE[ext] * r["size"] + 64 * MB
    assert r["growth_kb"] * 1024 <= limit, (name, r)
    assert r["cpu"] <= cpu_limit, (name, r, cpu_limit)
    assert r["ok"] == imported, (name, r, err)
    if not imported and ext in ("xlsx", "xls"):
        # Refused as a damaged workbook is: with its line on standard error, naming the file.
        assert err.startswith("*** ZOL_ImportObjExcel %s error " % path), err


@pytest.mark.parametrize("name", SOUND_PAGES)
def test_sound_deep_page_imports_within_the_rule(module_path, docs, cpu_limit, name):
    r, err = run(module_path, docs[name], False)
    assert r["ok"], (name, r, err)
    assert r["growth_kb"] * 1024 <= PER_BYTE["html"] * r["size"] + 64 * MB, (name, r)
    assert r["cpu"] <= cpu_limit * max(1.0, r["size"] / MB), (name, r, cpu_limit)


@pytest.mark.parametrize("name", sorted(gen_hostile_docs.attribute_pages()))
def test_page_of_many_attributes_is_refused_within_the_rule(module_path, docs, cpu_limit, name):
    """Their tree is parsed (what it holds is within the rule), the tables beside it are not: the
    page is refused within the rule, in CPU time of its parse, 2 s per MB."""
    r, err = run(module_path, docs[name], False)
    assert not r["ok"], (name, r, err)
    assert r["growth_kb"] * 1024 <= PER_BYTE["html"] * r["size"] + 64 * MB, (name, r)
    assert r["cpu"] <= cpu_limit * max(1.0, r["size"] / MB), (name, r, cpu_limit)


def test_colliding_header_names_cost_what_spread_ones_do(module_path, docs):
    spread, _ = run(module_path, docs["spread_headers_3"], True)
    colliding, _ = run(module_path, docs["colliding_headers_3"], True)
    assert spread["ok"] and not colliding["ok"]
    assert colliding["cpu"] <= 4 * spread["cpu"] + 0.2, (spread, colliding)


def imported_value(module_path, path, header=True):
    r, err = run(module_path, path, header, value=True)
    assert r["ok"], err
    return zolwire.decode(bytes.fromhex(r["value"]))


def test_sound_xlsx_imports_as_openpyxl_reads_it(module_path, docs):
    path = docs["sound_100k_cells"]
    rows = list(openpyxl.load_workbook(path, read_only=True).active.iter_rows(values_only=True))
    names = rows[0]
    ours = imported_value(module_path, path)
    assert sorted(ours) == list(range(len(rows) - 1))
    for i, row in enumerate(rows[1:]):
        want = {}
        for k, v in zip(names, row):
            want[k] = int(v) if isinstance(v, bool) else (float(v) if isinstance(v, (int, float)) else v)
        assert ours[i] == want, i


def test_sound_xls_imports_as_xlrd_reads_it(module_path, docs):
    path = docs["sound_60k_cells"]
    sh = xlrd.open_workbook(path).sheet_by_index(0)
    names = sh.row_values(0)
    ours = imported_value(module_path, path)
    assert sorted(ours) == list(range(sh.nrows - 1))
    for r in range(1, sh.nrows):
        assert ours[r - 1] == dict(zip(names, sh.row_values(r))), r


def test_sound_dbf_imports_as_dbfread_reads_it(module_path, docs):
    path = docs["sound_10k_records"]
    theirs = [dict(r) for r in dbfread.DBF(path, encoding="gbk")]
    ours = imported_value(module_path, path, header=False)
    assert sorted(ours) == list(range(len(theirs)))
    for i, rec in enumerate(theirs):
        assert ours[i] == {"CODE": rec["CODE"], "PX": rec["PX"], "OK": int(rec["OK"])}, i


@pytest.fixture(scope="session")
def dense_markup(tmp_path_factory):
    out = tmp_path_factory.mktemp("dense_markup")
    paths = {}
    for name, (ext, data) in gen_markup_docs.documents(2 * MB).items():
        paths[name] = str(out / (name + "." + ext))
        with open(paths[name], "wb") as f:
            f.write(data)
    return paths


@pytest.mark.parametrize("name", sorted(gen_markup_docs.documents(64)))
def test_dense_sound_markup_imports_within_the_rule(module_path, dense_markup, name):
    """Markup as dense as ordinary pages get, 2 MB of it (past the floor, so that the per-byte
    figure decides): each imports whole, within the rule."""
    path = dense_markup[name]
    r, err = run(module_path, path, False)
    assert r["ok"], (name, r, err)
    ext = os.path.splitext(path)[1][1:]
    assert r["growth_kb"] * 1024 <= PER_BYTE[ext] * r["size"] + 64 * MB, (name, r)
