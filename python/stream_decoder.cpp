#include "python/stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "python/row_dicts.h"
#include "python/text_intern.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/stream/stream_budget.h"

namespace pyzol {

namespace {

using zol_stream::BlockCredit;
using zol_stream::ReadBudget;

// Thrown inside a read; the entry points turn it into the one error text callers see.
struct Malformed {};
[[noreturn]] void Fail() { throw Malformed{}; }

py::object Steal(PyObject* o) {
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

constexpr int32_t kMissingInt = 1467280569;  // 0x5774ECB9
constexpr double kMissingReal = 1467280569.0;
constexpr int64_t kMissingInt64 = 7212392671467280569LL;  // 0x641790EBFB7018B9

// Python memory behind what the decoder makes, spent on the read's budget beside the value cost
// (CPython 3.11 under tracemalloc, the collector's head included): a dict with its first entries
// about 190 bytes, each entry of a large dict about 48 with its share of the table's growth, an
// int or a float 32, a text 50 to 80 plus its characters, bytes 33 plus their length, a list
// place 8. A row of one nil column is 270 bytes of Python: it is charged about 350.
constexpr uint64_t kListPlaceCost = 8;
constexpr uint64_t kDictCost = 192;
constexpr uint64_t kDictEntryCost = 48;
constexpr uint64_t kNumberCost = 32;
constexpr uint64_t kTextCost = 80;   // and its bytes (a GBK or UTF-16 byte makes at most one byte)
constexpr uint64_t kBytesCost = 48;  // and its bytes

struct Cursor {
  const unsigned char* data;
  uint64_t size;
  uint64_t pos;

  uint64_t Left() const { return pos <= size ? size - pos : 0; }
  void Need(uint64_t n) const {
    if (pos > size || size - pos < n) Fail();
  }
  template <typename T>
  T At(uint64_t at) const {
    T v;
    std::memcpy(&v, data + at, sizeof v);
    return v;
  }
  template <typename T>
  T Get() {
    Need(sizeof(T));
    T v = At<T>(pos);
    pos += sizeof(T);
    return v;
  }
  uint8_t U8() { return Get<uint8_t>(); }
  int32_t I32() { return Get<int32_t>(); }
  int64_t I64() { return Get<int64_t>(); }
  double F64() { return Get<double>(); }
};

bool IsAscii(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

// Tags whose writer emits the tag byte alone; they read as None.
bool TagOnlyKind(uint8_t tag) {
  return tag == ZOL_TNIL || tag == ZOL_TTAG3 || tag == ZOL_TTAG4 || tag == ZOL_TFUNCTION ||
         (tag >= ZOL_TEXP && tag <= ZOL_TDISPATCH) || tag == ZOL_TANY || tag == ZOL_TINTPTR ||
         tag == ZOL_TGRIDCOMPUTE || (tag >= ZOL_TSTRINGHASH && tag <= ZOL_TSELF) || tag == ZOL_TCFUNCTION ||
         tag == ZOL_TGLOBALCACHE || tag == ZOL_TFMREF || (tag >= ZOL_TWEAKPTR && tag <= ZOL_TOBJREF2) ||
         tag == ZOL_TNONE;
}

// One cell read from the bytes, not yet a Python object.
struct Cell {
  enum Kind { kNone, kInt, kReal, kText, kWide, kBinary } kind = kNone;
  int64_t i = 0;
  double d = 0;
  const unsigned char* p = nullptr;
  uint64_t n = 0;  // bytes, or UTF-16 units of a wide text

  void SetInt(int64_t x) {
    kind = kInt;
    i = x;
  }
  void SetReal(double x) {
    kind = kReal;
    d = x;
  }
  void SetBytes(Kind k, const unsigned char* at, uint64_t count) {
    kind = k;
    p = at;
    n = count;
  }
};

// Texts of cells come through the decoder's cache of short texts.
template <typename TextFn>
py::object CellToPy(const Cell& v, TextFn&& text) {
  switch (v.kind) {
    case Cell::kInt:
      return Steal(PyLong_FromLongLong(v.i));
    case Cell::kReal:
      return Steal(PyFloat_FromDouble(v.d));
    case Cell::kText:
      return text(v.p, v.n);
    case Cell::kWide:
      return Utf16ToPyStr(reinterpret_cast<const char*>(v.p), static_cast<size_t>(v.n));
    case Cell::kBinary:
      return Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.p), static_cast<Py_ssize_t>(v.n)));
    default:
      return py::none();
  }
}

Cell ReadPackedCell(Cursor& c, uint8_t type);

// What the Python object of a cell costs.
uint64_t CellCost(const Cell& v) {
  switch (v.kind) {
    case Cell::kInt:
    case Cell::kReal:
      return kNumberCost;
    case Cell::kText:
      return kTextCost + v.n;
    case Cell::kWide:
      return kTextCost + 2 * v.n;
    case Cell::kBinary:
      return kBytesCost + v.n;
    default:
      return 0;
  }
}

// What a cell costs in a frame's blocks: a typed slot and its missing mark, or an object slot and
// the object.
constexpr uint64_t kFrameSlotCost = 9;
uint64_t FrameCellCost(const Cell& v) {
  return v.kind == Cell::kInt || v.kind == Cell::kReal ? kFrameSlotCost : kListPlaceCost + CellCost(v);
}

struct PackedColumn {
  uint8_t type;
  py::object name;
};

// The header of a quick array block at the cursor, checked: the block and its string pool lie
// inside the bytes, and every (offset, length) pair read through it lies inside the block.
struct QuickBlock {
  uint64_t H = 0, E = 0, pool = 0, size = 0;
  int32_t rows = 0, cols = 0, k = 0, m = 0, mode = 0;

  explicit QuickBlock(const Cursor& c) : H(c.pos) {
    c.Need(28);
    int32_t blockSize = c.At<int32_t>(H + 20), poolOff = c.At<int32_t>(H + 24);
    rows = c.At<int32_t>(H);
    cols = c.At<int32_t>(H + 4);
    k = c.At<int32_t>(H + 8);
    m = c.At<int32_t>(H + 12);
    mode = c.At<int32_t>(H + 16);
    if (rows < 1 || cols < 0 || k < 0 || m < 0 || blockSize < 0 || poolOff < 0) Fail();
    size = static_cast<uint64_t>(blockSize);
    if (size > c.Left() || static_cast<uint64_t>(poolOff) > size) Fail();
    if (k != 0 && k != rows) Fail();
    E = H + size;
    pool = H + static_cast<uint64_t>(poolOff);
  }
  // Where a block of columns keeps its type bytes (and the end of its head).
  uint64_t TypesAt() const { return H + 28 + 8 * (static_cast<uint64_t>(k) + static_cast<uint64_t>(m)); }
  // The bytes that the (pool offset, length) pair at p names.
  uint64_t Pair(const Cursor& c, uint64_t p, const unsigned char** bytes) const {
    if (p > E || E - p < 8) Fail();
    int32_t off = c.At<int32_t>(p), len = c.At<int32_t>(p + 4);
    if (off < 0 || len < 0) Fail();
    uint64_t at = pool + static_cast<uint64_t>(off);
    if (at > E || E - at < static_cast<uint64_t>(len)) Fail();
    *bytes = c.data + at;
    return static_cast<uint64_t>(len);
  }
  // A cell of a kind that holds no nested value, at the cell cursor at; false for the others.
  bool FlatCell(const Cursor& c, int type, uint64_t& at, Cell& v) const {
    auto need = [&](uint64_t n) {
      if (at > E || E - at < n) Fail();
    };
    switch (type) {
      case ZOL_TINT:
        need(4);
        v.SetInt(c.At<int32_t>(at));
        at += 4;
        return true;
      case ZOL_TREAL:
        need(8);
        v.SetReal(c.At<double>(at));
        at += 8;
        return true;
      case ZOL_TINT64:
        need(8);
        v.SetInt(c.At<int64_t>(at));
        at += 8;
        return true;
      case ZOL_TNIL:
        v = Cell{};
        return true;
      case ZOL_TSTRING:
      case ZOL_TWSTRING:
      case ZOL_TBINARY: {
        const unsigned char* b;
        uint64_t n = Pair(c, at, &b);
        at += 8;
        if (type == ZOL_TSTRING)
          v.SetBytes(Cell::kText, b, n);
        else if (type == ZOL_TWSTRING)
          v.SetBytes(Cell::kWide, b, n / 2);
        else
          v.SetBytes(Cell::kBinary, b, n);
        return true;
      }
      default:
        return false;
    }
  }
};

class Decoder {
 public:
  explicit Decoder(const Cursor* top) : budget_(nullptr, &top->pos), top_(top) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  py::object Value(Cursor& c);
  bool Columns(Cursor& c, FrameBuilder& out);

 private:
  struct Depth {
    explicit Depth(int& d) : d_(d) {
      if (++d_ > zol_stream::kMaxDepth) {
        --d_;
        Fail();
      }
    }
    ~Depth() { --d_; }
    int& d_;
  };

  py::object TableBody(Cursor& c);
  py::object PackedBody(Cursor& c);
  int32_t PackedHeader(Cursor& c, std::vector<PackedColumn>& cols, uint64_t& minRow);
  py::object Graph(Cursor& c);
  py::object BigGraph(Cursor& c);
  py::object Matrix(Cursor& c);
  py::object Quick(Cursor& c);
  void SkipFixedMatrix(Cursor& c);
  py::object TextKey(const unsigned char* p, uint64_t n);
  // A text value: short ones repeat in the cells of a column and are made once.
  py::object TextValue(const unsigned char* p, uint64_t n);
  py::object Obj(const Cell& v) {
    return CellToPy(v, [this](const unsigned char* p, uint64_t n) { return TextValue(p, n); });
  }
  void AddCell(FrameBuilder& out, size_t j, const Cell& v);
  // A packed cell as a new reference (null when Python fails): ReadPackedCell and Obj in one step.
  PyObject* PackedCellObject(Cursor& c, uint8_t type);
  // A packed cell read straight into its column: ReadPackedCell and AddCell in one step.
  void AddPackedCell(Cursor& c, FrameBuilder& out, size_t j, uint8_t type);
  py::object Text(Cursor& c);

  void Spend(uint64_t units) { budget_.Spend(units); }

  ReadBudget budget_;
  const Cursor* top_;
  int depth_ = 0;
  // Text keys repeat in every row of a table of rows, text values in the cells of a column.
  TextIntern keys_{true};
  TextIntern texts_{false};
};

py::object Decoder::Text(Cursor& c) {
  int32_t n = c.I32();
  if (n < 0) Fail();
  c.Need(static_cast<uint64_t>(n) + 1);
  py::object s = TextValue(c.data + c.pos, static_cast<uint64_t>(n));
  c.pos += static_cast<uint64_t>(n) + 1;
  // Charged once its bytes are consumed: a text is always within the budget.
  Spend(kTextCost + static_cast<uint64_t>(n));
  return s;
}

py::object Decoder::TextValue(const unsigned char* p, uint64_t n) {
  return Steal(texts_.Get(p, static_cast<size_t>(n)));
}

py::object Decoder::TextKey(const unsigned char* p, uint64_t n) { return Steal(keys_.Get(p, static_cast<size_t>(n))); }

py::object Decoder::Value(Cursor& c) {
  Depth depth(depth_);
  Spend(ReadBudget::kValueCost);
  uint8_t tag = c.U8();
  switch (tag) {
    case ZOL_TINT:
      Spend(kNumberCost);
      return Steal(PyLong_FromLong(c.I32()));
    case ZOL_TREAL:
      Spend(kNumberCost);
      return Steal(PyFloat_FromDouble(c.F64()));
    case ZOL_TINT64:
      Spend(kNumberCost);
      return Steal(PyLong_FromLongLong(c.I64()));
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX:
      return Text(c);
    case ZOL_THASH: {
      int32_t n = c.Get<int32_t>();
      c.pos -= 4;
      if (n < 0 || static_cast<uint64_t>(n) * 6 + 4 > c.Left()) Fail();
      return TableBody(c);
    }
    case ZOL_TGRAPH:
      return Graph(c);
    case ZOL_TGRAPHGROUP:
      return BigGraph(c);
    case ZOL_TBINARY: {
      int32_t n = c.I32();
      if (n < 0) Fail();
      c.Need(static_cast<uint64_t>(n));
      py::object b = Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(c.data + c.pos), n));
      c.pos += static_cast<uint64_t>(n);
      // Charged once its bytes are consumed: a copy is always within the budget.
      Spend(kBytesCost + static_cast<uint64_t>(n));
      return b;
    }
    case ZOL_TMATRIX:
      return Matrix(c);
    case ZOL_TWSTRING: {
      int32_t n = c.I32();
      if (n < 0) Fail();
      uint64_t bytes = 2 * (static_cast<uint64_t>(n) + 1);
      c.Need(bytes);
      py::object s = Utf16ToPyStr(reinterpret_cast<const char*>(c.data + c.pos), static_cast<size_t>(n));
      c.pos += bytes;
      Spend(kTextCost + bytes);
      return s;
    }
    case 0x85:
      return PackedBody(c);
    case 0x87:
      return Value(c);
    case 0x90:
      return Quick(c);
    case ZOL_TFIXEDMATRIX:
      SkipFixedMatrix(c);
      return py::none();
    default:
      if (TagOnlyKind(tag)) return py::none();
      Fail();
  }
}

// Entries read as a list while the keys are the places 0, 1, ...; the first key that is another
// integer or a text turns the table into a dict. Keys of other kinds are dropped from a dict and
// ignored by a list.
py::object Decoder::TableBody(Cursor& c) {
  int32_t count = c.I32();
  if (count < 0 || static_cast<uint64_t>(count) * 6 > c.Left()) Fail();
  // Sized up front for the pairs whose smallest bytes the input holds.
  if (&c == top_) budget_.Promise(c.pos + 6 * static_cast<uint64_t>(count));
  Spend(static_cast<uint64_t>(count) * kListPlaceCost);
  py::object list = Steal(PyList_New(count));
  py::object dict;
  for (int32_t i = 0; i < count; ++i) {
    // The keys writers produce are taken straight from the bytes.
    py::object key;
    bool listKey = false;
    c.Need(1);
    uint8_t kt = c.data[c.pos];
    if (kt == ZOL_TINT && c.Left() >= 5) {
      int32_t k = c.At<int32_t>(c.pos + 1);
      c.pos += 5;
      Spend(ReadBudget::kValueCost);
      if (!dict && k == i) {
        listKey = true;
      } else {
        Spend(kNumberCost);
        key = Steal(PyLong_FromLong(k));
      }
    } else if ((kt == ZOL_TSTRINGINDEX || kt == ZOL_TSTRING) && c.Left() >= 5) {
      int32_t n = c.At<int32_t>(c.pos + 1);
      if (n < 0 || c.Left() - 5 < static_cast<uint64_t>(n) + 1) Fail();
      key = TextKey(c.data + c.pos + 5, static_cast<uint64_t>(n));
      c.pos += 5 + static_cast<uint64_t>(n) + 1;
      Spend(ReadBudget::kValueCost + kTextCost + static_cast<uint64_t>(n));
    } else {
      key = Value(c);
      if (!dict && PyLong_CheckExact(key.ptr())) {
        int overflow = 0;
        long long k = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
        if (!overflow && k == i) listKey = true;
      }
    }
    py::object value = Value(c);
    if (!dict) {
      if (listKey || !(PyLong_Check(key.ptr()) || PyUnicode_Check(key.ptr()))) {
        PyList_SET_ITEM(list.ptr(), i, value.release().ptr());
        continue;
      }
      Spend(kDictCost);
      dict = Steal(PyDict_New());
      for (int32_t j = 0; j < i; ++j) {
        Spend(kDictEntryCost + kNumberCost);
        py::object jk = Steal(PyLong_FromLong(j));
        if (PyDict_SetItem(dict.ptr(), jk.ptr(), PyList_GET_ITEM(list.ptr(), j)) < 0) throw py::error_already_set();
      }
      list = py::object();
    }
    if (listKey) {
      Spend(kNumberCost);
      key = Steal(PyLong_FromLong(i));
    }
    if (PyLong_Check(key.ptr()) || PyUnicode_Check(key.ptr())) {
      Spend(kDictEntryCost);
      if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
  }
  return dict ? dict : list;
}

py::object Decoder::Matrix(Cursor& c) {
  int32_t cols = c.I32();
  int32_t rows = c.I32();
  if (cols < 1 || rows < 0) Fail();
  // Every cell takes at least its tag byte.
  if ((static_cast<uint64_t>(rows) + 1) * static_cast<uint64_t>(cols) > c.Left()) Fail();
  std::vector<py::object> header(static_cast<size_t>(cols));
  bool positional = true;
  for (int32_t j = 0; j < cols; ++j) {
    header[j] = Value(c);
    if (!PyLong_CheckExact(header[j].ptr()) || PyLong_AsLong(header[j].ptr()) != j) {
      PyErr_Clear();
      positional = false;
    }
  }
  // Sized up front for the rows whose smallest bytes the input holds.
  if (&c == top_) budget_.Promise(c.pos + static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols));
  Spend(static_cast<uint64_t>(rows) * kListPlaceCost);
  py::object out = Steal(PyList_New(rows));
  std::unique_ptr<RowDicts> shape;
  if (!positional && rows > 0) shape = std::make_unique<RowDicts>(header);
  for (int32_t r = 0; r < rows; ++r) {
    Spend(kDictCost + static_cast<uint64_t>(cols) * kDictEntryCost);
    py::object row = positional ? Steal(PyList_New(cols)) : shape->New();
    for (int32_t j = 0; j < cols; ++j) {
      py::object v = Value(c);
      if (positional) {
        PyList_SET_ITEM(row.ptr(), j, v.release().ptr());
      } else if (PyDict_SetItem(row.ptr(), header[j].ptr(), v.ptr()) < 0) {
        throw py::error_already_set();
      }
    }
    PyList_SET_ITEM(out.ptr(), r, row.release().ptr());
  }
  return out;
}

py::object Decoder::Graph(Cursor& c) {
  c.Need(36);
  int32_t style = c.I32();
  const char* name = reinterpret_cast<const char*>(c.data + c.pos);
  c.pos += 32;
  py::dict d;
  d["style"] = Steal(PyLong_FromLong(style));
  d["name"] = GbkToPyStr(name, 32);
  d["prop"] = TableBody(c);
  d["data"] = PackedBody(c);
  return std::move(d);
}

py::object Decoder::BigGraph(Cursor& c) {
  py::dict d;
  d["prop"] = TableBody(c);
  d["data"] = TableBody(c);
  return std::move(d);
}

void Decoder::SkipFixedMatrix(Cursor& c) {
  int32_t type = c.I32();
  int32_t dims = c.I32();
  if (type != ZOL_FM_INT32 && type != ZOL_FM_DOUBLE && type != ZOL_FM_INT64) Fail();
  if (dims < 1 || dims > ZOL_FM_MAXDIMS) Fail();
  c.Need(8 * static_cast<uint64_t>(dims));
  uint64_t product = 1;
  bool empty = false;
  for (int32_t d = 0; d < dims; ++d) {
    int64_t n = c.I64();
    if (n < 0) Fail();
    if (n == 0) empty = true;
    if (!empty && product > static_cast<uint64_t>(INT64_MAX) / static_cast<uint64_t>(n)) Fail();
    if (!empty) product *= static_cast<uint64_t>(n);
  }
  if (empty) product = 0;
  uint64_t esize = type == ZOL_FM_INT32 ? 4 : 8;
  if (product > c.Left() / esize) Fail();
  c.pos += product * esize;
}

int32_t Decoder::PackedHeader(Cursor& c, std::vector<PackedColumn>& cols, uint64_t& minRow) {
  int32_t rows = c.I32();
  if (rows == 0) return 0;
  if (rows < 0) Fail();
  int32_t ncols = c.I32();
  if (ncols < 0 || static_cast<uint64_t>(ncols) * 6 > c.Left()) Fail();
  cols.reserve(static_cast<size_t>(ncols));
  minRow = 0;
  for (int32_t j = 0; j < ncols; ++j) {
    c.Need(6);
    uint8_t type = c.U8();
    int32_t len = c.I32();
    if (len < 0) Fail();
    c.Need(static_cast<uint64_t>(len) + 1);
    cols.push_back(PackedColumn{type, TextKey(c.data + c.pos, static_cast<uint64_t>(len))});
    c.pos += static_cast<uint64_t>(len) + 1;
    Spend(ReadBudget::kValueCost + kTextCost + static_cast<uint64_t>(len));
    switch (type) {
      case ZOL_TINT:
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
      case ZOL_TWSTRING:
        minRow += 4;
        break;
      case ZOL_TREAL:
      case ZOL_TINT64:
        minRow += 8;
        break;
      default:
        break;
    }
  }
  // Rows are sized up front only when their smallest bytes are present; rows of cells that take
  // no bytes grow one by one under the budget.
  if (minRow && static_cast<uint64_t>(rows) > c.Left() / minRow) Fail();
  return rows;
}

Cell ReadPackedCell(Cursor& c, uint8_t type) {
  Cell v;
  switch (type) {
    case ZOL_TINT: {
      int32_t x = c.I32();
      if (x != kMissingInt) v.SetInt(x);
      break;
    }
    case ZOL_TREAL: {
      double x = c.F64();
      if (x != kMissingReal) v.SetReal(x);
      break;
    }
    case ZOL_TINT64: {
      int64_t x = c.I64();
      if (x != kMissingInt64) v.SetInt(x);
      break;
    }
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      int32_t len = c.I32();
      if (len >= 0) {
        c.Need(static_cast<uint64_t>(len) + 1);
        v.SetBytes(Cell::kText, c.data + c.pos, static_cast<uint64_t>(len));
        c.pos += static_cast<uint64_t>(len) + 1;
      }
      break;
    }
    case ZOL_TWSTRING: {
      int32_t n = c.I32();
      if (n >= 0) {
        uint64_t bytes = 2 * (static_cast<uint64_t>(n) + 1);
        c.Need(bytes);
        v.SetBytes(Cell::kWide, c.data + c.pos, static_cast<uint64_t>(n));
        c.pos += bytes;
      }
      break;
    }
    default:
      break;
  }
  return v;
}

py::object Decoder::PackedBody(Cursor& c) {
  std::vector<PackedColumn> cols;
  uint64_t minRow = 0;
  int32_t rows = PackedHeader(c, cols, minRow);
  // Sized up front for the rows whose smallest bytes the input holds.
  if (minRow && &c == top_) budget_.Promise(c.pos + static_cast<uint64_t>(rows) * minRow);
  py::object out = Steal(PyList_New(minRow ? rows : 0));
  const uint64_t rowCost =
      ReadBudget::kValueCost + kDictCost + kDictEntryCost * static_cast<uint64_t>(cols.size()) + kListPlaceCost;
  std::vector<py::object> names;
  for (const PackedColumn& col : cols) names.push_back(col.name);
  const RowDicts shape(names);
  for (int32_t r = 0; r < rows; ++r) {
    Spend(rowCost);
    py::object row = shape.New();
    for (const PackedColumn& col : cols) {
      py::object v = Steal(PackedCellObject(c, col.type));
      if (PyDict_SetItem(row.ptr(), col.name.ptr(), v.ptr()) < 0) throw py::error_already_set();
    }
    if (minRow) {
      PyList_SET_ITEM(out.ptr(), r, row.release().ptr());
    } else if (PyList_Append(out.ptr(), row.ptr()) < 0) {
      throw py::error_already_set();
    }
  }
  return out;
}

py::object Decoder::Quick(Cursor& c) {
  const QuickBlock b(c);
  // The block's bytes count as consumed as its cells pass, while the cursor waits at its start; an
  // embedded block read through a cell is part of an outer block already counted.
  BlockCredit credit;
  if (&c == top_) credit.budget = &budget_;

  auto text = [&](uint64_t p, uint64_t& frontier) -> py::object {
    const unsigned char* bytes;
    uint64_t n = b.Pair(c, p, &bytes);
    credit.Range(frontier, static_cast<uint64_t>(bytes - c.data), n);
    Spend(kTextCost + n);
    return TextKey(bytes, n);
  };
  auto rowKey = [&](int32_t r) -> py::object {
    if (b.k) return text(b.H + 28 + 8 * static_cast<uint64_t>(r), credit.rowKeys);
    Spend(kNumberCost);
    return Steal(PyLong_FromLong(r));
  };
  uint64_t at = 0;  // the cell cursor
  auto cell = [&](int type) -> py::object {
    Spend(ReadBudget::kValueCost);
    Cell v;
    const uint64_t was = at;
    if (b.FlatCell(c, type, at, v)) {
      credit.Add(at - was);
      if (v.kind != Cell::kNone && v.kind != Cell::kInt && v.kind != Cell::kReal)
        credit.Range(credit.cells, static_cast<uint64_t>(v.p - c.data), v.kind == Cell::kWide ? 2 * v.n : v.n);
      Spend(CellCost(v));
      return Obj(v);
    }
    // Any other kind: the pair names one value in full stream form.
    const unsigned char* bytes;
    uint64_t n = b.Pair(c, at, &bytes);
    at += 8;
    credit.Add(8);
    credit.Range(credit.cells, static_cast<uint64_t>(bytes - c.data), n);
    Cursor view{bytes, n, 0};
    return Value(view);
  };

  Spend(kDictCost);
  py::object out = Steal(PyDict_New());
  if (b.cols == 0) {
    if (b.mode != 0 && b.mode != 1) Fail();
    const uint64_t head = 28 + 8 * static_cast<uint64_t>(b.k);
    if (head > b.size) Fail();
    credit.Add(head);
    at = b.H + head;
    const int common = b.m & 0xFF;
    for (int32_t r = 0; r < b.rows; ++r) {
      Spend(kDictEntryCost);
      py::object key = rowKey(r);
      int type = common;
      if (b.mode == 0) {
        if (at >= b.E) Fail();
        type = c.data[at++];
        credit.Add(1);
      }
      py::object v = cell(type);
      if (PyDict_SetItem(out.ptr(), key.ptr(), v.ptr()) < 0) throw py::error_already_set();
    }
  } else {
    if (b.mode != 0 && b.mode != b.cols) Fail();
    if (b.m != 0 && b.m != b.cols) Fail();
    const uint64_t typesAt = b.TypesAt();
    const uint64_t head = typesAt - b.H + static_cast<uint64_t>(b.mode);
    if (head > b.size) Fail();
    // Without column types every cell brings its own type byte: a row holds at least cols bytes.
    if (b.mode == 0 && static_cast<uint64_t>(b.cols) > b.size - head) Fail();
    credit.Add(head);
    at = typesAt + static_cast<uint64_t>(b.mode);
    std::vector<py::object> names(static_cast<size_t>(b.cols));
    for (int32_t j = 0; j < b.cols; ++j) {
      Spend(ReadBudget::kValueCost + kNumberCost);
      names[j] = b.m ? text(b.H + 28 + 8 * (static_cast<uint64_t>(b.k) + j), credit.names)
                     : Steal(PyLong_FromLong(j));
    }
    std::unique_ptr<RowDicts> shape;
    if (b.rows > 0) shape = std::make_unique<RowDicts>(names);
    for (int32_t r = 0; r < b.rows; ++r) {
      Spend(ReadBudget::kValueCost + kDictCost + kDictEntryCost * (1 + static_cast<uint64_t>(b.cols)));
      py::object key = rowKey(r);
      py::object row = shape->New();
      if (PyDict_SetItem(out.ptr(), key.ptr(), row.ptr()) < 0) throw py::error_already_set();
      for (int32_t j = 0; j < b.cols; ++j) {
        int type;
        if (b.mode) {
          type = c.data[typesAt + j];
        } else {
          if (at >= b.E) Fail();
          type = c.data[at++];
          credit.Add(1);
        }
        py::object v = cell(type);
        if (PyDict_SetItem(row.ptr(), names[j].ptr(), v.ptr()) < 0) throw py::error_already_set();
      }
    }
  }
  credit.Done();
  c.pos = b.E;
  return out;
}

void Decoder::AddCell(FrameBuilder& out, size_t j, const Cell& v) {
  switch (v.kind) {
    case Cell::kNone:
      out.Missing(j);
      return;
    case Cell::kInt:
      out.Int(j, v.i);
      return;
    case Cell::kReal:
      out.Real(j, v.d);
      return;
    default:
      out.Object(j, Obj(v).release().ptr());
  }
}

PyObject* Decoder::PackedCellObject(Cursor& c, uint8_t type) {
  switch (type) {
    case ZOL_TINT: {
      int32_t x = c.I32();
      if (x == kMissingInt) return Py_NewRef(Py_None);
      Spend(kNumberCost);
      return PyLong_FromLong(x);
    }
    case ZOL_TREAL: {
      double x = c.F64();
      if (x == kMissingReal) return Py_NewRef(Py_None);
      Spend(kNumberCost);
      return PyFloat_FromDouble(x);
    }
    case ZOL_TINT64: {
      int64_t x = c.I64();
      if (x == kMissingInt64) return Py_NewRef(Py_None);
      Spend(kNumberCost);
      return PyLong_FromLongLong(x);
    }
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      int32_t len = c.I32();
      if (len < 0) return Py_NewRef(Py_None);
      c.Need(static_cast<uint64_t>(len) + 1);
      PyObject* s = texts_.Get(c.data + c.pos, static_cast<size_t>(len));
      c.pos += static_cast<uint64_t>(len) + 1;
      Spend(kTextCost + static_cast<uint64_t>(len));
      return s;
    }
    default: {
      Cell cell = ReadPackedCell(c, type);
      Spend(CellCost(cell));
      return Obj(cell).release().ptr();
    }
  }
}

void Decoder::AddPackedCell(Cursor& c, FrameBuilder& out, size_t j, uint8_t type) {
  switch (type) {
    case ZOL_TINT: {
      int32_t x = c.I32();
      Spend(kFrameSlotCost);
      if (x != kMissingInt)
        out.Int(j, x);
      else
        out.Missing(j);
      return;
    }
    case ZOL_TREAL: {
      double x = c.F64();
      Spend(kFrameSlotCost);
      if (x != kMissingReal)
        out.Real(j, x);
      else
        out.Missing(j);
      return;
    }
    case ZOL_TINT64: {
      int64_t x = c.I64();
      Spend(kFrameSlotCost);
      if (x != kMissingInt64)
        out.Int(j, x);
      else
        out.Missing(j);
      return;
    }
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX: {
      int32_t len = c.I32();
      if (len < 0) {
        out.Missing(j);
        return;
      }
      c.Need(static_cast<uint64_t>(len) + 1);
      out.Object(j, texts_.Get(c.data + c.pos, static_cast<size_t>(len)));
      c.pos += static_cast<uint64_t>(len) + 1;
      Spend(kListPlaceCost + kTextCost + static_cast<uint64_t>(len));
      return;
    }
    default: {
      Cell cell = ReadPackedCell(c, type);
      Spend(FrameCellCost(cell));
      AddCell(out, j, cell);
    }
  }
}

// The kind of a column of cells of one type, as its cells read (packed cells of other types
// read as None).
FrameBuilder::Kind KindOfType(int type) {
  switch (type) {
    case ZOL_TINT:
    case ZOL_TINT64:
      return FrameBuilder::kInt;
    case ZOL_TREAL:
      return FrameBuilder::kReal;
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX:
    case ZOL_TWSTRING:
    case ZOL_TBINARY:
      return FrameBuilder::kObject;
    default:
      return FrameBuilder::kNone;
  }
}

bool Decoder::Columns(Cursor& c, FrameBuilder& out) {
  c.Need(1);
  const uint8_t tag = c.data[c.pos];
  if (tag == 0x85) {
    Cursor probe = c;
    probe.pos++;
    if (probe.I32() == 0) return false;
    c.pos++;
    std::vector<PackedColumn> cols;
    uint64_t minRow = 0;
    int32_t rows = PackedHeader(c, cols, minRow);
    for (const PackedColumn& col : cols) {
      FrameBuilder::Kind kind = KindOfType(col.type);
      if (kind == FrameBuilder::kObject && col.type == ZOL_TBINARY) kind = FrameBuilder::kNone;
      if (!out.AddColumn(kind, col.name)) return false;
    }
    // Columns that take bytes bound the rows by the bytes present (PackedHeader checked them);
    // without such columns nothing is stored per row. Rows whose smallest bytes are present are
    // sized up front.
    if (minRow) budget_.Promise(c.pos + static_cast<uint64_t>(rows) * minRow);
    out.Start(static_cast<size_t>(rows), false);
    for (int32_t r = 0; r < rows; ++r) {
      Spend(ReadBudget::kValueCost);
      for (size_t j = 0; j < cols.size(); ++j) AddPackedCell(c, out, j, cols[j].type);
      out.EndRow();
    }
    return true;
  }
  if (tag != 0x90) return false;
  Cursor probe = c;
  probe.pos++;
  const QuickBlock b(probe);
  if (b.cols < 1 || b.k != 0 || b.mode != b.cols || (b.m != 0 && b.m != b.cols)) return false;
  const uint64_t typesAt = b.TypesAt();
  if (typesAt - b.H + static_cast<uint64_t>(b.mode) > b.size) Fail();
  uint64_t rowBytes = 0;
  for (int32_t j = 0; j < b.cols; ++j) {
    int type = probe.data[typesAt + j];
    if (type != ZOL_TINT && type != ZOL_TREAL && type != ZOL_TINT64 && type != ZOL_TNIL && type != ZOL_TSTRING &&
        type != ZOL_TWSTRING && type != ZOL_TBINARY)
      return false;
    rowBytes += type == ZOL_TINT ? 4 : type == ZOL_TNIL ? 0 : 8;
  }
  c.pos++;
  BlockCredit credit;
  credit.budget = &budget_;
  credit.Add(typesAt - b.H + static_cast<uint64_t>(b.mode));
  for (int32_t j = 0; j < b.cols; ++j) {
    py::object name;
    if (b.m) {
      const unsigned char* bytes;
      uint64_t n = b.Pair(c, b.H + 28 + 8 * static_cast<uint64_t>(j), &bytes);
      credit.Range(credit.names, static_cast<uint64_t>(bytes - c.data), n);
      Spend(kTextCost + n);
      name = TextKey(bytes, n);
    } else {
      name = Steal(PyLong_FromLong(j));
    }
    if (!out.AddColumn(KindOfType(c.data[typesAt + j]), std::move(name))) return false;
  }
  uint64_t at = typesAt + static_cast<uint64_t>(b.mode);
  // Every row reads rowBytes cell bytes inside the block: rows that cannot fit fail here, before
  // their storage is made.
  if (rowBytes && static_cast<uint64_t>(b.rows) > (b.E - at) / rowBytes) Fail();
  out.Start(static_cast<size_t>(b.rows), true);
  for (int32_t r = 0; r < b.rows; ++r) {
    Spend(ReadBudget::kValueCost);
    for (int32_t j = 0; j < b.cols; ++j) {
      Cell v;
      const uint64_t was = at;
      b.FlatCell(c, c.data[typesAt + j], at, v);
      credit.Add(at - was);
      if (v.kind == Cell::kText || v.kind == Cell::kBinary || v.kind == Cell::kWide)
        credit.Range(credit.cells, static_cast<uint64_t>(v.p - c.data), v.kind == Cell::kWide ? 2 * v.n : v.n);
      Spend(FrameCellCost(v));
      AddCell(out, static_cast<size_t>(j), v);
    }
    out.EndRow();
  }
  credit.Done();
  c.pos = b.E;
  return true;
}

}  // namespace

namespace {

[[noreturn]] void ThrowDecodeError() { throw std::runtime_error("stream decode error"); }

// Runs one read, turning a malformed stream (or one over its budget) into the decode error.
template <typename F>
auto Guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Malformed&) {
    ThrowDecodeError();
  } catch (int) {
    ThrowDecodeError();
  }
}

// A value that must be a string: its GBK bytes.
std::string MustStreamDecodeGBKString(Cursor& c) {
  uint8_t tag = c.U8();
  if (tag != ZOL_TSTRING && tag != ZOL_TSTRINGINDEX) Fail();
  int32_t n = c.I32();
  if (n < 0) Fail();
  c.Need(static_cast<uint64_t>(n) + 1);
  std::string s(reinterpret_cast<const char*>(c.data + c.pos), static_cast<size_t>(n));
  c.pos += static_cast<uint64_t>(n) + 1;
  return s;
}

// A value that must be a binary (or nil, the empty view).
ByteView MustStreamDecodeBinary(Cursor& c) {
  uint8_t tag = c.U8();
  if (tag == ZOL_TNIL) return ByteView{};
  if (tag != ZOL_TBINARY) Fail();
  int32_t n = c.I32();
  if (n < 0) Fail();
  c.Need(static_cast<uint64_t>(n));
  ByteView v{static_cast<size_t>(c.pos), static_cast<size_t>(n)};
  c.pos += static_cast<uint64_t>(n);
  return v;
}

}  // namespace

void CheckResultToException(bool ok) {
  if (!ok) ThrowDecodeError();
}

py::str GbkToPyStr(const char* p, size_t n) {
  if (n == 0) return py::str("");
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  if (IsAscii(u, n)) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (!s) throw py::error_already_set();
    std::memcpy(PyUnicode_DATA(s), p, n);
    return py::reinterpret_steal<py::str>(s);
  }
  std::string utf8 = MultiToUTF8(p, static_cast<int>(n));
  PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str Utf16ToPyStr(const char* p, size_t units) {
  int order = -1;  // little-endian, no byte-order mark taken from the data
  PyObject* s = PyUnicode_DecodeUTF16(p, static_cast<Py_ssize_t>(2 * units), "surrogatepass", &order);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::object StreamToPyObj(const char* data, size_t size) {
  return Guarded([&] {
    Cursor c{reinterpret_cast<const unsigned char*>(data), size, 0};
    Decoder d(&c);
    return d.Value(c);
  });
}

bool StreamToColumns(const char* data, size_t size, FrameBuilder& out) {
  return Guarded([&] {
    Cursor c{reinterpret_cast<const unsigned char*>(data), size, 0};
    Decoder d(&c);
    return d.Columns(c, out);
  });
}

bool StreamDecodeProtocolExecuteFuncReturnEx(const char* data, size_t size, ReplyEnvelope& out) {
  return Guarded([&] {
    Cursor c{reinterpret_cast<const unsigned char*>(data), size, 0};
    c.Need(1);
    if (c.data[0] != ZOL_THASH) return false;
    c.pos = 1;
    int32_t count = c.I32();
    if (count < 0 || static_cast<uint64_t>(count) * 6 > c.Left()) Fail();
    Decoder d(&c);
    ReplyEnvelope env;
    for (int32_t i = 0; i < count; ++i) {
      py::object key = d.Value(c);
      if (!PyUnicode_Check(key.ptr())) {
        d.Value(c);
        continue;
      }
      std::string name = key.cast<std::string>();
      if (name == "errorno") {
        py::object v = d.Value(c);
        if (!PyLong_Check(v.ptr()))
          throw py::cast_error("Unable to cast Python instance to C++ type (compile in debug mode for details)");
        env.error = v.cast<int32_t>();
        env.hasError = true;
      } else if (name == "errormsg") {
        std::string msg = MustStreamDecodeGBKString(c);
        if (!msg.empty()) env.message = std::move(msg);
      } else if (name == "data") {
        env.data = MustStreamDecodeBinary(c);
      } else if (name == "env") {
        env.env = MustStreamDecodeBinary(c);
      } else {
        d.Value(c);
      }
    }
    out = std::move(env);
    return true;
  });
}

}  // namespace pyzol
