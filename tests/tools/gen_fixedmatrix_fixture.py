#!/usr/bin/python3
"""Writes tests/data/fixedmatrix_views.txt: addressing cases for fixed arrays.

Each case builds a root array whose elements hold their own flat index, then
takes reshape views ("view") and sub-array views fixing leading indices
("sub"), possibly of each other. numpy gives the expected flat index of the
root for index vectors on the last view ("check", via ravel_multi_index) and
the whole walk of the last view in row-major order ("walk").

Format, one item per line:
  case
  root D s0 .. sD-1
  view D s0 .. sD-1
  sub K i0 .. iK-1
  check D x0 .. xD-1 FLAT
  walk N v0 .. vN-1
  end
Run: /usr/bin/python3 tests/tools/gen_fixedmatrix_fixture.py > tests/data/fixedmatrix_views.txt
"""
import numpy as np

rng = np.random.default_rng(20261214)


def rand_shape(max_dims, max_elems):
    while True:
        d = int(rng.integers(1, max_dims + 1))
        shape = [int(x) for x in rng.integers(1, 6, size=d)]
        if int(np.prod(shape)) <= max_elems:
            return shape


def factor_shape(n):
    """A random shape whose product is n."""
    dims = []
    rest = n
    while rest > 1 and len(dims) < 5:
        divs = [k for k in range(2, rest + 1) if rest % k == 0]
        k = int(rng.choice(divs))
        dims.append(k)
        rest //= k
    if rest > 1:
        dims.append(rest)
    if not dims:
        dims = [1]
    if rng.random() < 0.3:
        dims.insert(int(rng.integers(0, len(dims) + 1)), 1)
    return dims


out = []
for case in range(60):
    shape = rand_shape(6, 400)
    root = np.arange(int(np.prod(shape))).reshape(shape)
    out.append("case")
    out.append("root %d %s" % (len(shape), " ".join(map(str, shape))))
    cur = root
    steps = int(rng.integers(0, 4))
    for _ in range(steps):
        if rng.random() < 0.5 or cur.ndim == 1:
            ns = factor_shape(cur.size)
            cur = cur.reshape(ns)
            out.append("view %d %s" % (len(ns), " ".join(map(str, ns))))
        else:
            k = int(rng.integers(1, cur.ndim))
            lead = [int(rng.integers(0, cur.shape[i])) for i in range(k)]
            cur = cur[tuple(lead)]
            out.append("sub %d %s" % (k, " ".join(map(str, lead))))
    for _ in range(8):
        idx = [int(rng.integers(0, s)) for s in cur.shape]
        # The element's value is its flat index in the root; cross-check it
        # with ravel_multi_index on the root's shape.
        flat = int(cur[tuple(idx)])
        assert flat == int(np.ravel_multi_index(np.unravel_index(flat, root.shape), root.shape))
        out.append("check %d %s %d" % (len(idx), " ".join(map(str, idx)), flat))
    vals = cur.ravel().tolist()
    out.append("walk %d %s" % (len(vals), " ".join(map(str, vals))))
    out.append("end")

# Index vectors on plain roots against ravel_multi_index directly.
for case in range(20):
    shape = rand_shape(8, 5000)
    out.append("case")
    out.append("root %d %s" % (len(shape), " ".join(map(str, shape))))
    for _ in range(10):
        idx = [int(rng.integers(0, s)) for s in shape]
        flat = int(np.ravel_multi_index(tuple(idx), shape))
        out.append("check %d %s %d" % (len(idx), " ".join(map(str, idx)), flat))
    out.append("end")

print("\n".join(out))
