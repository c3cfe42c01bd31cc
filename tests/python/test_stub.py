"""The type stubs shipped with the module (the stub-only package pyZOL-stubs) say what the module
has: the same functions, classes, methods and parameters (names, kinds and defaults), read from
the stubs' syntax trees and from the signature lines the module's own documentation carries; each
submodule has a stub file of its own."""
import ast
import importlib
import inspect
import os
import re
import types

import pytest

import pyZOL

STUBS = os.path.join(os.path.dirname(__file__), "..", "..", "python", "pyZOL-stubs")
FUNCTIONS = (ast.FunctionDef, ast.AsyncFunctionDef)


def stub_tree(name="__init__"):
    with open(os.path.join(STUBS, name + ".pyi"), encoding="utf-8") as f:
        return ast.parse(f.read())


def stub_params(fn):
    """(name, kind, default) of the parameters after self; kind p (positional only), n (either), k (keyword only),
    * and ** for the collecting parameters."""
    a = fn.args
    out = []
    pos = a.posonlyargs + a.args
    defaults = [None] * (len(pos) - len(a.defaults)) + [repr(ast.literal_eval(d)) for d in a.defaults]
    for i, (arg, d) in enumerate(zip(pos, defaults)):
        if arg.arg == "self":
            continue
        # A leading double underscore is the stubs' older spelling of positional only.
        if arg.arg.startswith("__") and not arg.arg.endswith("__"):
            out.append((arg.arg[2:], "p", d))
            continue
        out.append((arg.arg, "p" if i < len(a.posonlyargs) else "n", d))
    if a.vararg:
        out.append((a.vararg.arg, "*", None))
    for arg, d in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, "k", repr(ast.literal_eval(d)) if d is not None else None))
    if a.kwarg:
        out.append((a.kwarg.arg, "**", None))
    return out


def runtime_params(obj, name):
    """The same, from the signature lines of the documentation (one per overload)."""
    sigs = []
    for line in (obj.__doc__ or "").splitlines():
        m = re.match(r"^(?:\d+\. )?%s\((.*)\) ->" % re.escape(name), line.strip())
        if not m:
            continue
        params, kind = [], "n"
        for part in re.split(r", (?![^\[]*\])", m.group(1)):
            if not part or part.startswith("self"):
                continue
            if part == "*":
                kind = "k"
                continue
            if part == "/":
                params = [(n, "p", d) for n, _, d in params]
                continue
            star = re.match(r"^(\*\*?)(\w+)$", part)
            if star:
                params.append((star.group(2), star.group(1), None))
                kind = "k"
                continue
            pm = re.match(r"^(\w+)(?:: [^=]+?)?(?: = (.*))?$", part)
            pname, default = pm.group(1), pm.group(2)
            if default is not None:
                default = repr(None) if default == "None" else repr(ast.literal_eval(default))
            params.append((pname, "p" if re.match(r"arg\d+$", pname) else kind, default))
        sigs.append(params)
    return sigs


def stub_items():
    tree = stub_tree()
    for node in tree.body:
        if isinstance(node, FUNCTIONS):
            yield None, node
        elif isinstance(node, ast.ClassDef):
            yield node.name, node
            for sub in node.body:
                if isinstance(sub, FUNCTIONS):
                    yield node.name, sub


def submodules():
    return {n: m for n, m in vars(pyZOL).items() if isinstance(m, types.ModuleType) and not n.startswith("_")}


@pytest.mark.parametrize("name", ["Const", "async_util"])
def test_every_submodule_has_its_stub_with_its_attributes(name):
    obj = submodules()[name]
    # A module like any other: importable under its dotted name, which its stub file is found by.
    assert importlib.import_module("pyZOL." + name) is obj
    tree = stub_tree(name)
    declared = {a.target.id for a in tree.body if isinstance(a, ast.AnnAssign)}
    declared |= {f.name for f in tree.body if isinstance(f, FUNCTIONS)}
    public = {n for n in vars(obj) if not n.startswith("_")}
    assert declared == public, (name, declared ^ public)
    for f in tree.body:
        if isinstance(f, FUNCTIONS):
            # The submodule's coroutine functions are declared as such.
            assert isinstance(f, ast.AsyncFunctionDef) == inspect.iscoroutinefunction(getattr(obj, f.name)), f.name
    for a in tree.body:
        if isinstance(a, ast.AnnAssign):
            assert type(getattr(obj, a.target.id)).__name__ == a.annotation.id, a.target.id


def test_every_stub_name_exists_with_its_parameters():
    for cls, node in stub_items():
        if isinstance(node, ast.ClassDef):
            obj = getattr(pyZOL, node.name, None)
            assert isinstance(obj, type), node.name
            continue
        owner = getattr(pyZOL, cls) if cls else pyZOL
        obj = getattr(owner, node.name, None)
        assert obj is not None, (cls, node.name)
        if any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list):
            continue
        if node.name.startswith("__") and node.name != "__init__":
            continue
        sigs = runtime_params(obj, node.name)
        if sigs:
            assert stub_params(node) in sigs, (cls, node.name, stub_params(node), sigs)


def test_every_public_name_of_the_module_is_in_the_stub():
    names = {n.name for c, n in stub_items() if c is None}
    classes = {c: {n.name for cc, n in stub_items() if cc == c and isinstance(n, FUNCTIONS)}
               for c, n in stub_items() if isinstance(n, ast.ClassDef)}
    for name in dir(pyZOL):
        if name.startswith("_"):
            continue
        obj = getattr(pyZOL, name)
        if isinstance(obj, type):
            assert name in classes, name
            for attr in vars(obj):
                if not attr.startswith("_"):
                    assert attr in classes[name], (name, attr)
        elif isinstance(obj, types.ModuleType):
            assert os.path.exists(os.path.join(STUBS, name + ".pyi")), name
            imported = {a.name for n in stub_tree().body if isinstance(n, ast.ImportFrom) for a in n.names}
            assert name in imported, name
        elif callable(obj):
            assert name in names, name


def test_stub_documentation_matches():
    for cls, node in stub_items():
        doc = ast.get_docstring(node)
        if not doc or isinstance(node, ast.ClassDef) and cls is None:
            continue
        owner = pyZOL if isinstance(node, ast.ClassDef) else (getattr(pyZOL, cls) if cls else pyZOL)
        obj = getattr(owner, node.name)
        assert doc.splitlines()[0] in (obj.__doc__ or ""), (cls, node.name)
