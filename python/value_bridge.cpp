/*
 * Turns Python objects into runtime values and back, and decodes streams into Python objects. On
 * the way in, ToObject picks a rule by type and reaches itself again through Sequence and Dict,
 * writing into the slot it is given, so a failure can leave a half-filled value. On the way out,
 * ObjToPy dispatches on the tag, and its container helpers call it back for their elements. Those
 * calls share two text tables through a thread-local pointer, so the value must not change until
 * the outermost call returns. DecodeStream builds a runtime value only where the direct decoder is
 * not used or gives up.
 */
#include "python/value_bridge.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "python/dates.h"
#include "python/stream_decoder.h"
#include "python/stream_shapes.h"
#include "python/stream_writer.h"
#include "python/text_intern.h"
#include "python/text_convert.h"
#include "runtime/value/matrix.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"

namespace util {

PyObject* DataFrame = Py_None;

namespace {

const char kCastError[] = "Unable to cast Python instance to C++ type (compile in debug mode for details)";

// Leaves one level of a nested conversion, whatever way it leaves.
class Recursion {
 public:
  // If the limit is reached the constructor throws and the destructor does not run, so enter and
  // leave calls stay paired.
  Recursion() {
    if (Py_EnterRecursiveCall(" while converting a Python object to a ZOL value")) throw py::error_already_set();
  }
  ~Recursion() { Py_LeaveRecursiveCall(); }
  Recursion(const Recursion&) = delete;
  Recursion& operator=(const Recursion&) = delete;
};

void SetGbk(ZOL_State* L, TObject* out, const std::string& utf8) {
  std::string gbk = UTF8ToGBK(utf8);
  ZOL_SetStringEx(L, out, gbk.data(), gbk.size());
}

std::string Utf8Of(py::handle s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!p) throw py::error_already_set();
  return std::string(p, static_cast<size_t>(n));
}

// Compares the exact type name, so numpy and pandas types are recognised without importing their
// modules; a subclass with another name does not match.
bool TypeNamed(py::handle obj, const char* name) { return std::strcmp(Py_TYPE(obj.ptr())->tp_name, name) == 0; }

bool IsNumpyArray(py::handle obj) {
  // Walks up the base types, so subclasses of ndarray count as arrays too.
  for (PyTypeObject* t = Py_TYPE(obj.ptr()); t; t = t->tp_base)
    if (std::strcmp(t->tp_name, "numpy.ndarray") == 0) return true;
  return false;
}

int64_t ToInt64(py::handle obj) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  // -1 is both a valid result and the error mark, so only a pending Python error tells them apart.
  // That error is cleared because the cast error replaces it.
  if (overflow || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    throw py::cast_error(kCastError);
  }
  return v;
}

// Picks the narrowest integer tag: 2147483647 is stored as 32 bits, 2147483648 as 64 bits.
void SetInteger(ZOL_State* L, TObject* out, int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX)
    ZOL_SetInt(L, out, static_cast<int32_t>(v));
  else
    ZOL_SetInt64(L, out, v);
}

// A datetime, date or time, read as local time, as a date double of UTC+8.
double DateLikeToDouble(py::handle obj) { return DatetimeToDouble(DateLikeToTimePoint(obj), 8); }

py::object NumpyAstype() {
  // Looked up once and then held for good: release() gives up ownership, so no static destructor
  // touches Python after the interpreter has ended.
  static PyObject* astype = [] {
    py::object f = py::module_::import("numpy").attr("datetime64").attr("astype");
    return f.release().ptr();
  }();
  return py::reinterpret_borrow<py::object>(astype);
}

py::object DatetimeClass() {
  static PyObject* cls = [] { return py::object(py::module_::import("datetime").attr("datetime")).release().ptr(); }();
  return py::reinterpret_borrow<py::object>(cls);
}

bool ToObject(ZOL_State* L, py::handle obj, TObject* out);

bool Sequence(ZOL_State* L, py::handle obj, TObject* out) {
  // A snapshot: converting an element may run Python code that changes the list.
  py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(obj.ptr()));
  if (!items) throw py::error_already_set();
  Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  // Element i goes under integer key i, counting from 0, which is the shape ListShaped looks for
  // on the way back.
  Hash* h = ZOL_ForceTable(L, out, static_cast<int32_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    TObject* slot = ZOL_HashSetInt(L, h, static_cast<int32_t>(i));
    if (!ToObject(L, PyTuple_GET_ITEM(items.ptr(), i), slot)) return false;
  }
  return true;
}

bool Dict(ZOL_State* L, py::handle obj, TObject* out) {
  Hash* h = ZOL_ForceTable(L, out, static_cast<int32_t>(PyDict_Size(obj.ptr())));
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(obj.ptr(), &pos, &k, &v)) {
    // Own references: str() of a key or a nested conversion may run Python code.
    py::object key = py::reinterpret_borrow<py::object>(k), value = py::reinterpret_borrow<py::object>(v);
    TObject* slot;
    // Integer keys stay integers but must fit 32 bits, so 2147483648 raises. Other keys become GBK
    // text, by way of str() when they are not text already: 1.5 is stored under "1.5".
    if (PyLong_Check(k)) {
      int64_t n = ToInt64(key);
      if (n < INT32_MIN || n > INT32_MAX) throw py::cast_error(kCastError);
      slot = ZOL_HashSetInt(L, h, static_cast<int32_t>(n));
    } else {
      std::string utf8 = PyUnicode_Check(k) ? Utf8Of(key) : Utf8Of(py::str(key));
      std::string gbk = UTF8ToGBK(utf8);
      slot = ZOL_HashSetSZStringEx(L, h, gbk.data(), gbk.size());
    }
    if (!ToObject(L, value, slot)) return false;
  }
  return true;
}

// The order of the tests matters where types overlap: numpy.float64 derives from Python's float
// and is normally taken by PyFloat_Check, while numpy's integers are not Python ints and need
// their own tests further down.
bool ToObject(ZOL_State* L, py::handle obj, TObject* out) {
  if (!obj) return false;
  PyObject* o = obj.ptr();
  if (o == Py_None) {
    ZOL_FreeObjectContent(L, out);
    return true;
  }
  if (Py_IS_TYPE(o, &PyBool_Type)) {
    ZOL_SetInt(L, out, o == Py_True ? 1 : 0);
    return true;
  }
  if (PyLong_Check(o)) {
    SetInteger(L, out, ToInt64(obj));
    return true;
  }
  if (PyFloat_Check(o)) {
    ZOL_SetReal(L, out, PyFloat_AS_DOUBLE(o));
    return true;
  }
  // Bytes are stored unchanged as a string value, while str is recoded to GBK first. TextToPy
  // later reads string values as GBK, so bytes given here come back as str, not as bytes.
  if (PyBytes_Check(o)) {
    ZOL_SetStringEx(L, out, PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
    return true;
  }
  if (PyUnicode_Check(o)) {
    SetGbk(L, out, Utf8Of(obj));
    return true;
  }
  if (PyList_Check(o) || PyTuple_Check(o)) {
    Recursion guard;
    return Sequence(L, obj, out);
  }
  if (PyDict_Check(o)) {
    Recursion guard;
    return Dict(L, obj, out);
  }
  if (IsDateLike(obj)) {
    ZOL_SetReal(L, out, DateLikeToDouble(obj));
    return true;
  }
  if (TypeNamed(obj, "numpy.int64")) {
    // ToInt64 reads Python ints, so the numpy scalar is first converted as int() would do it.
    SetInteger(L, out, ToInt64(py::int_(py::reinterpret_borrow<py::object>(obj))));
    return true;
  }
  if (TypeNamed(obj, "numpy.int32")) {
    ZOL_SetInt(L, out, static_cast<int32_t>(ToInt64(py::int_(py::reinterpret_borrow<py::object>(obj)))));
    return true;
  }
  if (TypeNamed(obj, "numpy.float64") || TypeNamed(obj, "numpy.float32")) {
    ZOL_SetReal(L, out, py::float_(py::reinterpret_borrow<py::object>(obj)).cast<double>());
    return true;
  }
  if (TypeNamed(obj, "numpy.datetime64")) {
    // The unbound method is called with the scalar as its self argument. Coarser units yield a
    // date or datetime, which takes the ordinary date route below.
    py::object t = NumpyAstype()(obj, DatetimeClass());
    if (PyLong_Check(t.ptr())) {
      // Nanosecond units come back as a count of nanoseconds since 1970.
      int64_t ns = ToInt64(t);
      // Division and multiplication drop the part below a second, towards zero: 1999999999 becomes
      // 1000000000. The zone passed is 0, where DateLikeToDouble passes 8.
      ZOL_SetReal(L, out, DatetimeToDouble(ns / 1000000000 * 1000000000, 0));
      return true;
    }
    ZOL_SetReal(L, out, DateLikeToDouble(t));
    return true;
  }
  if (IsNumpyArray(obj)) {
    Recursion guard;
    py::object shape = obj.attr("shape");
    int64_t cells = 1;
    for (py::handle d : shape) cells *= d.cast<int64_t>();
    // The cap keeps the product of the dimensions within int32_t when it is passed as the table
    // size.
    Hash* h = ZOL_ForceTable(L, out, static_cast<int32_t>(cells > 0x40000000 ? 0x40000000 : cells));
    int32_t i = 0;
    // Iteration runs over the first axis only; a row of a 2-D array is itself an array and comes
    // back through ToObject. Shape (3, 4) gives three tables of four values.
    for (py::handle item : obj) {
      TObject* slot = ZOL_HashSetInt(L, h, i++);
      if (!ToObject(L, item, slot)) return false;
    }
    return true;
  }
  if (DataFrame != Py_None && TypeNamed(obj, "DataFrame")) {
    Recursion guard;
    return ToObject(L, DataFrameToVqArray(obj), out);
  }
  std::string name = Py_TYPE(o)->tp_name;
  py::print(py::str("can't convert " + name));
  throw std::runtime_error("to_object not implemented for this type of object: " + name);
}

// The texts of one conversion of a value into Python, each made once per distinct value: keys
// repeat in every row of a table of rows, values in the cells of a column. The outermost
// conversion on a thread owns them; they point into the value, which outlives it.
struct ConversionTexts {
  // Only keys go into Python's own intern table, where dict lookups gain from shared text objects;
  // cell texts are shared just within this conversion.
  pyzol::TextIntern keys{true};
  pyzol::TextIntern values{false};
};
thread_local ConversionTexts* tTexts = nullptr;

class TextScope {
 public:
  TextScope() {
    // A nested scope finds the pointer set and borrows the tables. mine_ is filled only in the
    // outermost scope, whose destructor clears the pointer before the tables are freed, also when
    // an exception unwinds.
    if (!tTexts) {
      mine_.reset(new ConversionTexts);
      tTexts = mine_.get();
    }
  }
  ~TextScope() {
    if (mine_) tTexts = nullptr;
  }
  TextScope(const TextScope&) = delete;
  TextScope& operator=(const TextScope&) = delete;

 private:
  std::unique_ptr<ConversionTexts> mine_;
};

py::object Owned(PyObject* o) { return py::reinterpret_steal<py::object>(o); }

// Text of a string value (tags 2 and 6) as Python text.
py::object TextToPy(const TObject* v) {
  const char* p = ZOL_AsString(v);
  int64_t n = p ? ZOL_StringLen(v) : 0;
  // Empty text bypasses the table. For the rest tTexts must be set, which holds because ObjToPy
  // opens a TextScope before calling here.
  if (n <= 0) return pyzol::GbkToPyStr(p, 0);
  return Owned(tTexts->values.Get(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(n)));
}

// The table passes the list test: its slots hold the integers of their own places, or nothing.
bool ListShaped(Hash* h, int64_t* length) {
  if (h->strCount > 0) return false;
  // The length runs to the last integer key, so gaps count and trailing empty slots do not: places
  // keyed 0, 1, empty, 3 give 4, and 0, 1, empty give 2. Keys 0, 2 in the first two places fail,
  // as 2 is not in its own place.
  int64_t last = -1;
  for (int32_t i = 0; i < h->size; ++i) {
    const TObject& k = h->node[i].key;
    if (k.tag == ZOL_TINT) {
      if (k.value.i != i) return false;
      last = i;
    } else if (i == 0) {
      return false;
    }
  }
  if (length) *length = last + 1;
  return true;
}

py::object TableToPy(ZOL_State* L, Hash* h, int* flag) {
  if (!h) return py::none();
  int64_t n = 0;
  // An empty table does not show whether it was a list or a dict; it becomes a list.
  if (h->size == 0) return py::list();
  if (ListShaped(h, &n)) {
    py::object out = Owned(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!out) throw py::error_already_set();
    for (int64_t i = 0; i < n; ++i) {
      const Node& node = h->node[i];
      py::object item = node.key.tag == ZOL_TINT ? ObjToPy(L, &node.val, nullptr) : py::none();
      // SET_ITEM takes over the reference, hence release(). If a later element throws, the partly
      // filled list can still be destroyed, as its unfilled slots are null.
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
    }
    return out;
  }
  // Grown by insertion, as Python grows its own: a presized dict keeps the general table, half as
  // large again per entry as the compact one text keys get this way.
  py::object out = Owned(PyDict_New());
  if (!out) throw py::error_already_set();
  // String keys are added first, in strIndex order, and the other keys follow in slot order, so
  // the dict's order can differ from that of the slots.
  for (int32_t i = 0; i < h->strCount; ++i) {
    Node* node = h->strIndex[i];
    if (!node || node->key.tag != ZOL_TSTRINGINDEX) continue;
    const TInternString* ts = node->key.value.ts;
    py::object key =
        ts->len > 0
            ? Owned(tTexts->keys.Get(reinterpret_cast<const unsigned char*>(ts->text), static_cast<size_t>(ts->len)))
            : pyzol::GbkToPyStr(ts->text, 0);
    // PyDict_SetItem takes its own reference, and the temporary value lives until the full
    // expression ends, so its bare pointer is valid during the call.
    if (PyDict_SetItem(out.ptr(), key.ptr(), ObjToPy(L, &node->val, nullptr).ptr()) < 0) throw py::error_already_set();
  }
  for (int32_t i = 0; i < h->size; ++i) {
    const Node& node = h->node[i];
    if (node.key.tag == ZOL_TSTRINGINDEX || node.key.tag == ZOL_TNIL) continue;
    py::object key = ObjToPy(L, &node.key, nullptr);
    if (PyDict_SetItem(out.ptr(), key.ptr(), ObjToPy(L, &node.val, nullptr).ptr()) < 0) throw py::error_already_set();
    if (flag) *flag = 1;
  }
  return out;
}

py::object MatrixToPy(ZOL_State* L, const TMatrix* m) {
  if (!m || !m->cells) return py::list();
  const int32_t rows = m->rows, cols = m->cols;
  // The first row of cells holds the column keys. If they are exactly 0, 1, 2 and so on, each row
  // becomes a list, otherwise a dict under those keys.
  bool positional = true;
  for (int32_t c = 0; c < cols; ++c) {
    const TObject& h = m->cells[c];
    if (h.tag != ZOL_TINT || h.value.i != c) positional = false;
  }
  std::vector<py::object> header;
  // The column keys are converted once and the same objects serve every row's dict.
  if (!positional)
    for (int32_t c = 0; c < cols; ++c) header.push_back(ObjToPy(L, &m->cells[c], nullptr));
  py::list out(static_cast<size_t>(rows < 0 ? 0 : rows));
  for (int32_t r = 0; r < rows; ++r) {
    // Skips the key row, which m->rows does not count: with 3 columns, data row 0 starts at cell 3
    // and row 1 at cell 6.
    const TObject* row = m->cells + static_cast<size_t>(r + 1) * static_cast<size_t>(cols);
    if (positional) {
      py::list cells(static_cast<size_t>(cols));
      for (int32_t c = 0; c < cols; ++c) cells[static_cast<size_t>(c)] = ObjToPy(L, &row[c], nullptr);
      out[static_cast<size_t>(r)] = std::move(cells);
    } else {
      py::dict cells;
      for (int32_t c = 0; c < cols; ++c)
        if (PyDict_SetItem(cells.ptr(), header[c].ptr(), ObjToPy(L, &row[c], nullptr).ptr()) < 0)
          throw py::error_already_set();
      out[static_cast<size_t>(r)] = std::move(cells);
    }
  }
  return std::move(out);
}

}  // namespace

bool to_object_impl(ZOL_State* L, py::handle obj, TObject* out) { return ToObject(L, obj, out); }

py::object ObjToPy(ZOL_State* L, const TObject* v, int* flag) {
  if (!v || v->tag > ZOL_TWSTRING) return py::none();
  // Must stand before the switch: TextToPy and TableToPy use tTexts without checking it.
  TextScope texts;
  switch (v->tag) {
    case ZOL_TINT:
      return py::int_(v->value.i);
    case ZOL_TINT64:
      return py::reinterpret_steal<py::object>(PyLong_FromLongLong(v->value.i64));
    case ZOL_TREAL:
      return py::float_(v->value.d);
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX:
      return TextToPy(v);
    case ZOL_TBINARY: {
      const char* p = ZOL_AsString(v);
      // The length comes from aux, not from a terminator, so zero bytes inside the data are kept.
      return py::bytes(p ? p : "", p && v->aux > 0 ? static_cast<size_t>(v->aux) : 0);
    }
    case ZOL_THASH:
      return TableToPy(L, v->value.h, flag);
    case ZOL_TGRAPH: {
      Hash *data = nullptr, *prop = nullptr;
      char* name = nullptr;
      uint32_t style = 0;
      ZOL_GetGraph(v, &data, &prop, &name, &style);
      py::dict d;
      d["style"] = py::int_(static_cast<int32_t>(style));
      // At most 32 bytes are read, so a name without a zero byte among them ends there.
      d["name"] = pyzol::GbkToPyStr(name ? name : "", name ? strnlen(name, 32) : 0);
      d["prop"] = HashToPy(L, prop);
      d["data"] = PackedTableToPy(L, data);
      return std::move(d);
    }
    case ZOL_TGRAPHGROUP: {
      Hash *data = nullptr, *prop = nullptr;
      ZOL_GetGraphGroup(v, &data, &prop);
      py::dict d;
      d["prop"] = HashToPy(L, prop);
      d["data"] = HashToPy(L, data);
      return std::move(d);
    }
    case ZOL_TMATRIX:
      return MatrixToPy(L, v->value.m);
    case ZOL_TWSTRING: {
      const char* p = ZOL_AsWString(v);
      int64_t n = p ? ZOL_WStringLen(v) : 0;
      return pyzol::Utf16ToPyStr(p, n > 0 ? static_cast<size_t>(n) : 0);
    }
    default:
      return py::none();
  }
}

// Only the first occupied slot is examined; later rows with other keys have no influence. The
// returned pointers are borrowed from that row and last only as long as it keeps its keys.
std::vector<TInternString*> get_keys(Hash* h) {
  std::vector<TInternString*> names;
  if (!h) return names;
  for (int32_t i = 0; i < h->size; ++i) {
    const Node& node = h->node[i];
    if (node.key.tag == ZOL_TNIL) continue;
    if (node.val.tag != ZOL_THASH || !node.val.value.h) return names;
    Hash* row = node.val.value.h;
    for (int32_t j = 0; j < row->strCount; ++j) {
      Node* n = row->strIndex[j];
      if (n && n->key.tag == ZOL_TSTRINGINDEX) names.push_back(n->key.value.ts);
    }
    return names;
  }
  return names;
}

// The first row decides the shape. If it is a table with string keys, the outer keys are kept in a
// dict; otherwise the outer keys are dropped and the values listed in slot order, so {"a": 1, "b":
// 2} gives [1, 2].
py::object HashToPy(ZOL_State* L, Hash* h) {
  std::vector<TInternString*> names = get_keys(h);
  if (names.empty()) {
    py::list out;
    for (int32_t i = 0; h && i < h->size; ++i)
      if (h->node[i].key.tag != ZOL_TNIL) out.append(ObjToPy(L, &h->node[i].val, nullptr));
    return std::move(out);
  }
  py::dict out;
  for (int32_t i = 0; i < h->size; ++i) {
    const Node& node = h->node[i];
    if (node.key.tag == ZOL_TNIL) continue;
    py::object key = ObjToPy(L, &node.key, nullptr);
    if (PyDict_SetItem(out.ptr(), key.ptr(), ObjToPy(L, &node.val, nullptr).ptr()) < 0) throw py::error_already_set();
  }
  return std::move(out);
}

// Turns rows into columns named by the first row's string keys: [{"a": 1, "b": 2}, {"a": 3}] gives
// {"a": [1, 3], "b": [2, None]}. Each occupied slot adds one item to every column, so the columns
// have equal length; a key found only in later rows gets no column.
py::object PackedTableToPy(ZOL_State* L, Hash* h) {
  py::dict out;
  if (!h || h->size == 0) return std::move(out);
  for (TInternString* name : get_keys(h)) {
    py::list column;
    for (int32_t i = 0; i < h->size; ++i) {
      Node& node = h->node[i];
      if (node.key.tag == ZOL_TNIL) continue;
      TObject* item = ZOL_HashGetItemSZStringEx(L, &node.val, name->text, static_cast<size_t>(name->len));
      column.append(ObjToPy(L, item, nullptr));
    }
    out[pyzol::GbkToPyStr(name->text, static_cast<size_t>(name->len))] = std::move(column);
  }
  return std::move(out);
}

// Has to agree with TableToPy, which uses the same size test and ListShaped; a change to the list
// rule belongs in both.
int IsSeqenceArray(const TObject* v, int64_t* count) {
  if (!v || v->tag != ZOL_THASH || !v->value.h) return 0;
  Hash* h = v->value.h;
  int64_t n = 0;
  if (h->size == 0) {
    if (count) *count = 0;
    return 1;
  }
  if (!ListShaped(h, &n)) return 0;
  if (count) *count = n;
  return 1;
}

py::object DataFrameToVqArray(py::handle df) {
  py::object idx = df.attr("axes")[py::int_(0)];
  // A default index carries no information, so the frame becomes a list of row dicts: [{"a": 1},
  // {"a": 2}]. With an index x, y the labels are kept, by column: {"a": {"x": 1, "y": 2}}.
  if (TypeNamed(idx, "RangeIndex")) {
    Py_ssize_t rows = py::len(df);
    py::list out;
    py::object it = df.attr("iterrows")();
    py::object next = it.attr("__next__");
    for (Py_ssize_t i = 0; i < rows; ++i) {
      // The row count bounds the loop, so the iterator is not asked past its end. Each pair is the
      // index label and the row as a Series, which has one dtype: an integer beside a float column
      // arrives as a float.
      py::tuple pair = next();
      out.append(pair[1].attr("to_dict")());
    }
    return std::move(out);
  }
  return df.attr("to_dict")();
}

ValueHolder::ValueHolder(ZOL_State* L) : L_(L), v_(ZOL_NewObject()) {}
// Frees the value on every way out of the scope, so L must outlive the holder.
ValueHolder::~ValueHolder() { ZOL_FreeObj(L_, v_); }

py::bytes ValueToStreamBytes(ZOL_State* L, TObject* value) {
  TStream* s = ZOL_ObjToStrm(L, value, 0, -1);
  if (!s) throw std::runtime_error("Unable encode to stream!");
  py::bytes out;
  // The stream is a plain pointer and making the bytes object can throw, so it is deleted on both
  // paths; the bytes object has its own copy by then.
  try {
    out = py::bytes(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->size));
  } catch (...) {
    ZOL_DelStrm(s);
    throw;
  }
  ZOL_DelStrm(s);
  return out;
}

py::bytes EncodeStream(py::handle obj) { return WriteStreamBytes(obj); }

py::object DecodeStream(const py::bytes& data, py::handle parse_date) {
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &p, &n) != 0) throw std::runtime_error("Unable to extract bytes contents!");
  py::object result;
  // Where both roads give the same value the direct one is taken: no runtime value is built.
  if (pyzol::SameOnBothRoads(p, static_cast<size_t>(n))) {
    try {
      result = pyzol::StreamToPyObj(p, static_cast<size_t>(n));
    } catch (const std::runtime_error&) {
      result = py::object();  // beyond the direct decoder's budget: the value-tree route decides
    }
  }
  // Tests for a missing object, not for a false one: a decoded None or 0 counts as a result and is
  // not decoded again.
  if (!result) {
    ZOL_State* L = ZOL_GetGlobalL();
    // The holder must live until ObjToPy returns, because the text tables point into the value's
    // bytes during the conversion.
    ValueHolder v(L);
    if (!ZOL_MemToObjS(L, v.get(), p, static_cast<uint64_t>(n))) throw std::runtime_error("Unable decode stream!");
    result = ObjToPy(L, v.get(), nullptr);
  }
  // Only a real bool or a list or tuple has an effect: True converts dates throughout the result,
  // names run one pass each, and 1 or None does nothing.
  if (Py_IS_TYPE(parse_date.ptr(), &PyBool_Type)) {
    if (parse_date.ptr() == Py_True) object_parse_date(result);
  } else if (PyList_Check(parse_date.ptr()) || PyTuple_Check(parse_date.ptr())) {
    // The names are collected, with their own references, before the first pass starts; entries
    // that are not str are skipped.
    std::vector<py::object> names;
    for (py::handle name : parse_date)
      if (PyUnicode_Check(name.ptr())) names.push_back(py::reinterpret_borrow<py::object>(name));
    for (const py::object& name : names) object_parse_date(result, name.cast<std::string>());
  }
  return result;
}

py::object DecodeStreamV2(const py::bytes& data) {
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &p, &n) != 0) throw std::runtime_error("Unable to extract bytes contents!");
  // Uses the direct decoder alone: there is no second route and no date pass, so its exceptions go
  // straight to the caller.
  return pyzol::StreamToPyObj(p, static_cast<size_t>(n));
}

}  // namespace util
