#include "python/frame_builder.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/base/huge_pages.h"

namespace pyzol {

namespace {

// A mapping of MapHuge, given back with the array over it.
struct HugeMemory {
  void* p;
  size_t bytes;
};

void FreeHuge(void* o) {
  auto* m = static_cast<HugeMemory*>(o);
  zol::UnmapHuge(m->p, m->bytes);
  delete m;
}

// An uninitialised array of bytes that the caller fills whole. A large one lies on a mapping of its
// own from a huge-page boundary: numpy's allocation advises huge pages wherever the block falls, and
// its unaligned ends, up to 4 MiB together, still fault in by 4 KiB pages, which on a virtual
// machine costs more than filling them.
py::array Fresh(const char* dtype, std::vector<py::ssize_t> shape, size_t bytes) {
  if (bytes >= zol::kHugePagesFrom) {
    if (void* p = zol::MapHuge(bytes)) {
      std::unique_ptr<HugeMemory> m(new HugeMemory{p, bytes});
      py::capsule owner;
      try {
        owner = py::capsule(m.get(), &FreeHuge);
      } catch (...) {
        zol::UnmapHuge(p, bytes);
        throw;
      }
      m.release();
      return py::array(py::dtype(dtype), std::move(shape), p, owner);
    }
  }
  return py::array(py::dtype(dtype), std::move(shape));
}

// An uninitialised (count, rows) block of a numeric dtype of 8-byte items.
py::array Block(const char* dtype, size_t count, size_t rows) {
  return Fresh(dtype, {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(rows)}, count * rows * 8);
}

// Raw memory for count rows of object slots (a zero-filled or None-filled object array would
// fault in every page before the slots are written).
py::object ObjectMemory(size_t count, size_t rows) {
  return Fresh("intp", {static_cast<py::ssize_t>(count * rows)}, count * rows * sizeof(PyObject*));
}

// Owns the references in the slots of an object array made over raw memory.
struct ObjectSlots {
  PyObject* memory;
  PyObject** slots;
  size_t count;
};

void ReleaseSlots(void* p) {
  auto* o = static_cast<ObjectSlots*>(p);
  for (size_t i = 0; i < o->count; ++i) Py_XDECREF(o->slots[i]);
  Py_XDECREF(o->memory);
  delete o;
}

// The (count, rows) object array over memory, whose every slot holds a reference it takes over.
py::object ObjectArray(py::object memory, size_t count, size_t rows) {
  auto* slots = static_cast<PyObject**>(py::reinterpret_borrow<py::array>(memory).mutable_data());
  auto* owner = new ObjectSlots{memory.release().ptr(), slots, count * rows};
  py::capsule base(owner, &ReleaseSlots);
  return py::array(py::dtype("object"),
                   std::vector<py::ssize_t>{static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(rows)},
                   std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows * sizeof(PyObject*)),
                                            static_cast<py::ssize_t>(sizeof(PyObject*))},
                   slots, base);
}

void* RowOf(const py::object& block, size_t i, size_t rows, size_t itemSize) {
  auto* base = static_cast<char*>(py::reinterpret_borrow<py::array>(block).mutable_data());
  return base + i * rows * itemSize;
}

}  // namespace

FrameBuilder::~FrameBuilder() {
  if (!objectsOwned_) return;
  for (Col& c : cols_)
    if (c.kind == kObject)
      for (size_t r = 0; r < c.filled; ++r) Py_XDECREF(static_cast<PyObject**>(c.data)[r]);
}

bool FrameBuilder::AddColumn(Kind kind, py::object name) {
  for (const Col& c : cols_) {
    int eq = PyObject_RichCompareBool(c.name.ptr(), name.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq) return false;
  }
  Col c;
  c.kind = kind;
  c.name = std::move(name);
  cols_.push_back(std::move(c));
  return true;
}

void FrameBuilder::Start(size_t rows, bool keyedRows) {
  rows_ = rows;
  row_ = 0;
  keyedRows_ = keyedRows;
  size_t counts[3] = {0, 0, 0};
  for (Col& c : cols_)
    if (c.kind != kNone) c.block = counts[c.kind]++;
  if (counts[kInt]) ints_ = Block("int64", counts[kInt], rows);
  if (counts[kReal]) reals_ = Block("float64", counts[kReal], rows);
  if (counts[kObject]) {
    objects_ = ObjectMemory(counts[kObject], rows);
    objectsOwned_ = true;
  }
  for (Col& c : cols_) {
    if (c.kind == kInt) c.data = RowOf(ints_, c.block, rows, 8);
    if (c.kind == kReal) c.data = RowOf(reals_, c.block, rows, 8);
    if (c.kind == kObject) c.data = RowOf(objects_, c.block, rows, sizeof(PyObject*));
  }
}

py::object FrameBuilder::Frame() {
  py::module_ pd = py::module_::import("pandas");
  const size_t rows = rows_;
  // What each column becomes, by pandas' typing of its cells.
  enum Final { kToInt, kToReal, kToObject, kToNone };
  std::vector<Final> final(cols_.size());
  std::vector<size_t> at[4];  // column positions per final kind
  for (size_t j = 0; j < cols_.size(); ++j) {
    const Col& c = cols_[j];
    Final f = kToObject;
    if (c.kind == kNone || (c.kind != kObject && c.missing == rows))
      f = kToNone;
    else if (c.kind == kInt)
      f = c.missing ? kToReal : kToInt;
    else if (c.kind == kReal)
      f = kToReal;
    final[j] = f;
    at[f].push_back(j);
  }

  // Each block is handed over as it was filled when every column of it kept its kind; the rare
  // columns that change kind (whole numbers with holes, columns of nothing) make a new block.
  py::object intBlock = ints_;
  if (ints_ && at[kToInt].size() != py::len(ints_)) {
    intBlock = Block("int64", at[kToInt].size(), rows);
    for (size_t i = 0; i < at[kToInt].size(); ++i)
      std::memcpy(RowOf(intBlock, i, rows, 8), cols_[at[kToInt][i]].data, rows * 8);
  }
  bool realsAsFilled = reals_ && at[kToReal].size() == py::len(reals_);
  for (size_t j : at[kToReal]) realsAsFilled = realsAsFilled && cols_[j].kind == kReal;
  py::object realBlock = reals_;
  if (!realsAsFilled && !at[kToReal].empty()) {
    realBlock = Block("float64", at[kToReal].size(), rows);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t i = 0; i < at[kToReal].size(); ++i) {
      const Col& c = cols_[at[kToReal][i]];
      auto* out = static_cast<double*>(RowOf(realBlock, i, rows, 8));
      if (c.kind == kReal) {
        std::memcpy(out, c.data, rows * 8);
        continue;
      }
      const auto* in = static_cast<const int64_t*>(c.data);
      for (size_t r = 0; r < rows; ++r) out[r] = c.holes[r] ? nan : static_cast<double>(in[r]);
    }
  }
  // Objects and columns of nothing share the object block: the slots move into it as they are.
  std::vector<size_t> objectCols = at[kToObject];
  objectCols.insert(objectCols.end(), at[kToNone].begin(), at[kToNone].end());
  py::object objectBlock;
  if (!objectCols.empty()) {
    py::object memory = objects_;
    if (!at[kToNone].empty()) {
      memory = ObjectMemory(objectCols.size(), rows);
      auto* out = static_cast<PyObject**>(py::reinterpret_borrow<py::array>(memory).mutable_data());
      for (size_t i = 0; i < at[kToObject].size(); ++i)
        std::memcpy(out + i * rows, cols_[at[kToObject][i]].data, rows * sizeof(PyObject*));
      for (size_t i = at[kToObject].size(); i < objectCols.size(); ++i)
        for (size_t r = 0; r < rows; ++r) {
          Py_INCREF(Py_None);
          out[i * rows + r] = Py_None;
        }
    }
    objectsOwned_ = false;
    objectBlock = ObjectArray(std::move(memory), objectCols.size(), rows);
  }

  py::list names;
  for (const Col& c : cols_) names.append(c.name);
  py::object columns = pd.attr("Index")(names);
  py::object index;
  if (keyedRows_) {
    py::module_ np = py::module_::import("numpy");
    index = pd.attr("Index")(np.attr("arange")(rows, py::arg("dtype") = "int64"));
  } else {
    index = pd.attr("RangeIndex")(rows);
  }

  struct Part {
    py::object values;
    const std::vector<size_t>* cols;
  };
  const Part parts[3] = {{intBlock, &at[kToInt]}, {realBlock, &at[kToReal]}, {objectBlock, &objectCols}};
  py::object internals, api;
  try {
    internals = py::module_::import("pandas.core.internals");
    api = py::module_::import("pandas.core.internals.api");
  } catch (const py::error_already_set&) {
    internals = py::object();
  }
  if (internals && py::hasattr(internals, "BlockManager") && py::hasattr(api, "make_block")) {
    py::list blocks;
    for (const Part& p : parts) {
      if (p.cols->empty()) continue;
      py::list placement;
      for (size_t j : *p.cols) placement.append(j);
      blocks.append(api.attr("make_block")(p.values, py::arg("placement") = placement, py::arg("ndim") = 2));
    }
    py::object mgr = internals.attr("BlockManager")(blocks, py::list(py::make_tuple(columns, index)));
    py::object DataFrame = pd.attr("DataFrame");
    if (py::hasattr(DataFrame, "_from_mgr")) return DataFrame.attr("_from_mgr")(mgr, mgr.attr("axes"));
    return DataFrame(mgr);
  }
  // Without pandas' block interface: columns by name, which pandas copies into its blocks.
  py::dict data;
  for (const Part& p : parts)
    for (size_t i = 0; i < p.cols->size(); ++i) data[cols_[(*p.cols)[i]].name] = p.values[py::int_(i)];
  return pd.attr("DataFrame")(data, py::arg("index") = index, py::arg("columns") = columns);
}

}  // namespace pyzol
