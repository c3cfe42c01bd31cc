"""The type stub shipped beside the module says what the module has: the same functions,
classes, methods and parameters (names, kinds and defaults), read from the stub's syntax tree and
from the signature lines the module's own documentation carries."""
import ast
import os
import re
import types

import pytest

import pyZOL

STUB = os.path.join(os.path.dirname(__file__), "..", "..", "python", "pyZOL.pyi")


def stub_tree():
    with open(STUB, encoding="utf-8") as f:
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
        if isinstance(node, ast.FunctionDef):
            yield None, node
        elif isinstance(node, ast.ClassDef):
            yield node.name, node
            for sub in node.body:
                if isinstance(sub, ast.FunctionDef):
                    yield node.name, sub


def test_every_stub_name_exists_with_its_parameters():
    for cls, node in stub_items():
        if isinstance(node, ast.ClassDef):
            obj = getattr(pyZOL, node.name, None)
            if isinstance(obj, types.ModuleType):
                # A submodule is written as a class of its attributes.
                declared = {a.target.id for a in node.body if isinstance(a, ast.AnnAssign)}
                declared |= {f.name for f in node.body if isinstance(f, ast.FunctionDef)}
                public = {n for n in vars(obj) if not n.startswith("_")}
                assert declared == public, (node.name, declared ^ public)
                for f in node.body:
                    if isinstance(f, ast.FunctionDef):
                        assert callable(getattr(obj, f.name)), f.name
                for a in node.body:
                    if isinstance(a, ast.AnnAssign):
                        assert type(getattr(obj, a.target.id)).__name__ == a.annotation.id, a.target.id
                continue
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
    classes = {c: {n.name for cc, n in stub_items() if cc == c and isinstance(n, ast.FunctionDef)}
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
            assert name in classes, name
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
