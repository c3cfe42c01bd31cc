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

With the argument "ops" it writes tests/data/fixedmatrix_ops.txt instead:
whole-array operations on random roots of 1 to 4 dimensions, reshape views
and sub-array views (and views of views), with numpy's results:
  array TYPE D s0 .. sD-1 N v0 .. vN-1     a root (TYPE 0 int32, 1 double, 20 int64)
  view D s0 .. / sub K i0 ..               as above
  transpose D s0 .. N v0 ..                ascontiguousarray(a.T); 1-D a as a[:, None]
  swap D1 D2 D s0 .. N v0 ..               ascontiguousarray(a.swapaxes(D1, D2))
  astype TYPE N v0 ..                      a.astype(TYPE).ravel()
  equal TYPE D s0 .. N v0 .. R             array_equal(a, b) for the root b given
  end
  sort TYPE ASC COLUMN D s0 .. N v0 .. w0 ..   one line: numpy.sort of a 1-D array
      (NaN first ascending, last descending), or the rows of a 2-D array by
      COLUMN (distinct keys, so an unstable sort has one answer)
Reals are written with float.hex. Run:
  /usr/bin/python3 tests/tools/gen_fixedmatrix_fixture.py ops > tests/data/fixedmatrix_ops.txt
"""
import sys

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


def ops_fixture():
    dtypes = {0: np.int32, 1: np.float64, 20: np.int64}

    def fmt(a, t):
        flat = a.ravel()
        if t == 1:
            return " ".join(float(x).hex() for x in flat)
        return " ".join(str(int(x)) for x in flat)

    def shape_s(shape):
        return "%d %s" % (len(shape), " ".join(map(str, shape)))

    def rand_values(t, n):
        if t == 1:
            return rng.choice([-2.5, 0.5, 1.0, 3.75, 1e6, -7.0], size=n) * rng.integers(1, 4, size=n)
        if t == 0:
            return rng.integers(-2**31, 2**31, size=n)
        return rng.integers(-2**62, 2**62, size=n)

    out = []
    for case in range(120):
        t = int(rng.choice([0, 1, 20]))
        shape = rand_shape(4, 240)
        root = np.array(rand_values(t, int(np.prod(shape))), dtype=dtypes[t]).reshape(shape)
        out.append("array %d %s %d %s" % (t, shape_s(shape), root.size, fmt(root, t)))
        cur = root
        for _ in range(int(rng.integers(0, 3))):
            if rng.random() < 0.5 or cur.ndim == 1:
                ns = factor_shape(cur.size)[:4]
                if int(np.prod(ns)) != cur.size:
                    continue
                cur = cur.reshape(ns)
                out.append("view %s" % shape_s(ns))
            else:
                k = int(rng.integers(1, cur.ndim))
                lead = [int(rng.integers(0, cur.shape[i])) for i in range(k)]
                cur = cur[tuple(lead)]
                out.append("sub %d %s" % (k, " ".join(map(str, lead))))
        tr = cur[:, None] if cur.ndim == 1 else cur.T
        tr = np.ascontiguousarray(tr)
        out.append("transpose %s %d %s" % (shape_s(tr.shape), tr.size, fmt(tr, t)))
        if cur.ndim >= 2:
            d1, d2 = (int(x) for x in rng.choice(cur.ndim, size=2, replace=False))
            sw = np.ascontiguousarray(cur.swapaxes(d1, d2))
            out.append("swap %d %d %s %d %s" % (d1, d2, shape_s(sw.shape), sw.size, fmt(sw, t)))
        nt = int(rng.choice([x for x in (0, 1, 20) if x != t]))
        conv = cur.astype(dtypes[nt]) if not (t == 1 and nt != 1) else np.trunc(cur).astype(dtypes[nt])
        out.append("astype %d %d %s" % (nt, conv.size, fmt(conv, nt)))
        for _ in range(2):
            bt = int(rng.choice([0, 1, 20]))
            b = cur.astype(dtypes[bt]) if (t != 1 or bt == 1) else np.trunc(cur).astype(dtypes[bt])
            if rng.random() < 0.5 and b.size:
                b = b.copy()
                idx = tuple(int(rng.integers(0, s_)) for s_ in b.shape)
                b[idx] = b[idx] + 1
            if rng.random() < 0.2:
                b = b.reshape(-1)
            out.append("equal %d %s %d %s %d" % (bt, shape_s(b.shape), b.size, fmt(b, bt),
                                                  int(np.array_equal(cur, b))))
        out.append("end")

    for case in range(40):
        t = int(rng.choice([0, 1, 20]))
        asc = int(rng.random() < 0.5)
        if rng.random() < 0.5:
            n = int(rng.integers(1, 60))
            a = np.array(rand_values(t, n), dtype=dtypes[t])
            if t == 1 and rng.random() < 0.6:
                a[rng.integers(0, n, size=3)] = np.nan
            w = np.sort(a)  # NaN last
            if t == 1:
                nan = w[np.isnan(w)]
                num = w[~np.isnan(w)]
                w = np.concatenate([nan, num]) if asc else np.concatenate([num[::-1], nan])
            elif not asc:
                w = w[::-1]
            out.append("sort %d %d -1 1 %d %d %s %s" % (t, asc, n, n, fmt(a, t), fmt(w, t)))
        else:
            rows, cols = int(rng.integers(1, 30)), int(rng.integers(1, 5))
            col = int(rng.integers(0, cols))
            a = np.array(rand_values(t, rows * cols), dtype=dtypes[t]).reshape(rows, cols)
            a[:, col] = rng.permutation(rows) * (2 if t != 1 else 0.5) - rows
            order = np.argsort(a[:, col], kind="stable")
            if not asc:
                order = order[::-1]
            w = a[order]
            out.append("sort %d %d %d 2 %d %d %d %s %s" % (t, asc, col, rows, cols, a.size, fmt(a, t), fmt(w, t)))
    print("\n".join(out))


if len(sys.argv) > 1 and sys.argv[1] == "ops":
    ops_fixture()
    sys.exit(0)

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
