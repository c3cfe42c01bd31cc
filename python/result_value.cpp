#include "python/result_value.h"

#include <limits>
#include <stdexcept>

#include "protocol/codec.h"
#include "python/dates.h"
#include "python/value_bridge.h"
#include "runtime/base/alloc.h"
#include "runtime/value/zoltext.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"

namespace pyzol {

VqResultValue::VqResultValue(const VqResultValue& o)
    : error(o.error),
      status(o.status),
      message(o.message),
      output_mode(o.output_mode),
      key(o.key),
      date_columns(o.date_columns),
      second_columns(o.second_columns),
      raw_(o.raw_),
      rawIsData_(o.rawIsData_),
      data_(o.data_),
      envView_(o.envView_) {}

VqResultValue::~VqResultValue() {
  if (value_ || env_) {
    ZOL_State* L = ZOL_GetGlobalL();
    ZOL_FreeObj(L, value_);
    ZOL_FreeObj(L, env_);
  }
}

bool VqResultValue::SetReply(std::string reply) {
  raw_ = std::move(reply);
  rawIsData_ = false;
  data_ = envView_ = ByteView{};
  if (raw_.empty()) return true;
  ReplyEnvelope env;
  if (!StreamDecodeProtocolExecuteFuncReturnEx(raw_.data(), raw_.size(), env)) return false;
  if (env.hasError) error = env.error;
  if (!env.message.empty()) message = std::move(env.message);
  data_ = env.data;
  envView_ = env.env;
  return true;
}

void VqResultValue::SetDataStream(std::string bytes) {
  raw_ = std::move(bytes);
  rawIsData_ = true;
  data_ = ByteView{0, raw_.size()};
  envView_ = ByteView{};
}

py::bytes VqResultValue::stream() const { return py::bytes(raw_.data() + data_.offset, data_.size); }

int VqResultValue::decode_rv() {
  if (value_ || env_) return 1;
  if (raw_.empty()) return 1;
  ZOL_State* L = ZOL_GetGlobalL();
  if (rawIsData_) {
    TObject* v = ZOL_NewObject();
    if (ZOL_MemToObjS(L, v, raw_.data(), raw_.size()))
      value_ = v;
    else
      ZOL_FreeObj(L, v);
    return 1;
  }
  // The codec may write into the buffer it reads: it gets a private copy.
  std::string buf(raw_);
  int err = 0;
  char* msg = nullptr;
  TObject *v = nullptr, *e = nullptr;
  if (c_zolDecodeProtocolExecuteFuncReturnEx(L, buf.data(), static_cast<int>(buf.size()), &err, &msg, &v, &e)) {
    error = err;
    if (msg) message = msg;
    value_ = v;
    env_ = e;
  } else {
    ZOL_FreeObj(L, v);
    ZOL_FreeObj(L, e);
  }
  ZOL_Free(msg);
  return 1;
}

int VqResultValue::decode_ro(py::object& value, py::object& env) const {
  value = data_.size ? StreamToPyObj(raw_.data() + data_.offset, data_.size) : py::none();
  env = envView_.size ? StreamToPyObj(raw_.data() + envView_.offset, envView_.size) : py::none();
  return 1;
}

py::bytes VqResultValue::stn(int precision) {
  decode_rv();
  ZOL_State* L = ZOL_GetGlobalL();
  TObject nil;
  char* text = ZOL_ObjToStrEx(L, value_ ? value_ : &nil, true, precision);
  if (!text) throw std::runtime_error("Unable to write the value as text!");
  py::bytes out(text);
  ZOL_Free(text);
  return out;
}

py::bytes VqResultValue::stream_v1() {
  decode_rv();
  TObject nil;
  return VqValue(value_ ? value_ : &nil).asStream();
}

void VqResultValue::ro_parse_date(py::object& value, py::handle parse_date) const {
  PyObject* p = parse_date.ptr();
  if (p && Py_IS_TYPE(p, &PyBool_Type)) {
    if (p == Py_True) util::object_parse_date(value);
    return;
  }
  if (p && (PyList_Check(p) || PyTuple_Check(p))) {
    std::vector<std::string> names;
    for (py::handle name : parse_date)
      if (PyUnicode_Check(name.ptr())) names.push_back(name.cast<std::string>());
    for (const std::string& name : names) util::object_parse_date(value, name);
    return;
  }
  for (const std::string& name : date_columns) util::object_parse_date(value, name);
}

py::object VqResultValue::value(py::handle parse_date) const {
  py::object v, env;
  decode_ro(v, env);
  ro_parse_date(v, parse_date);
  return v;
}

py::module_ ImportPandas() { return py::module_::import("pandas"); }

namespace {

// A numeric column as a numpy array over a private copy of its values.
py::object NumpyColumn(const py::module_& np, const void* data, size_t bytes, const char* dtype) {
  py::object buf = py::reinterpret_steal<py::object>(
      PyByteArray_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(bytes)));
  if (!buf) throw py::error_already_set();
  return np.attr("frombuffer")(buf, py::arg("dtype") = dtype);
}

// An object column as a numpy object array, filled in place: the array's slots are references.
py::object NumpyObjects(const py::module_& np, const py::list& items) {
  const size_t n = py::len(items);
  py::object arr = np.attr("empty")(n, py::arg("dtype") = "object");
  if (n == 0) return arr;
  auto** slots = reinterpret_cast<PyObject**>(arr.attr("ctypes").attr("data").cast<uintptr_t>());
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
    Py_INCREF(item);
    PyObject* old = slots[i];
    slots[i] = item;
    Py_XDECREF(old);
  }
  return arr;
}

// The DataFrame pandas would make of the decoded rows, made from typed columns: whole numbers
// as int64, with a missing value as float64 and NaN; reals as float64 with NaN; a column with
// nothing in it as None objects; texts and bytes as objects.
py::object FrameOfColumns(const py::module_& pd, FrameColumns& cols) {
  py::module_ np = py::module_::import("numpy");
  const size_t rows = cols.rows;
  py::dict data;
  for (FrameColumn& col : cols.columns) {
    py::object column;
    if (col.kind == FrameColumn::kObject) {
      column = NumpyObjects(np, col.objects);
    } else if (col.missingCount == rows) {
      py::list nones(rows);
      for (size_t i = 0; i < rows; ++i) nones[i] = py::none();
      column = nones;
    } else if (col.kind == FrameColumn::kInt && col.missingCount == 0) {
      column = NumpyColumn(np, col.ints.data(), rows * sizeof(int64_t), "int64");
    } else {
      std::vector<double> reals(rows);
      const double nan = std::numeric_limits<double>::quiet_NaN();
      for (size_t i = 0; i < rows; ++i)
        reals[i] = col.missing[i]                  ? nan
                   : col.kind == FrameColumn::kInt ? static_cast<double>(col.ints[i])
                                                   : col.reals[i];
      column = NumpyColumn(np, reals.data(), rows * sizeof(double), "float64");
    }
    data[col.name] = column;
  }
  if (!cols.keyedRows) return pd.attr("DataFrame")(data);
  py::object index = pd.attr("Index")(np.attr("arange")(rows, py::arg("dtype") = "int64"));
  return pd.attr("DataFrame")(data, py::arg("index") = index);
}

}  // namespace

py::object VqResultValue::dataframe() const {
  if (date_columns.empty() && data_.size) {
    FrameColumns cols;
    if (StreamToColumns(raw_.data() + data_.offset, data_.size, cols)) return FrameOfColumns(ImportPandas(), cols);
  }
  py::object v, env;
  decode_ro(v, env);
  ro_parse_date(v, py::none());
  py::module_ pd = ImportPandas();
  py::object DataFrame = pd.attr("DataFrame");
  if (!PyDict_Check(v.ptr())) return DataFrame(v);
  if (date_columns.empty()) {
    py::object df = DataFrame.attr("from_dict")(v, "index");
    if (py::str(df.attr("index").attr("dtype").attr("kind")).cast<std::string>() == "i") df = df.attr("sort_index")();
    return df;
  }
  return DataFrame(v, v[py::str("date")]);
}

py::object VqValue::asObject(bool parse_date, int* flag) const {
  py::object v = util::ObjToPy(ZOL_GetGlobalL(), value_, flag);
  if (parse_date) util::object_parse_date(v);
  return v;
}

py::object VqValue::asObject(const std::vector<std::string>& names) const {
  py::object v = util::ObjToPy(ZOL_GetGlobalL(), value_, nullptr);
  for (const std::string& name : names) util::object_parse_date(v, name);
  return v;
}

py::bytes VqValue::asStream() const { return util::ValueToStreamBytes(ZOL_GetGlobalL(), value_); }

py::object VqValue::asDataFrame(const std::vector<std::string>& date_columns) const {
  ZOL_State* L = ZOL_GetGlobalL();
  if (!value_ || value_->tag != ZOL_THASH || !value_->value.h) return util::ObjToPy(L, value_, nullptr);
  Hash* h = value_->value.h;
  py::dict out;
  for (TInternString* name : util::get_keys(h)) {
    std::string n(name->text, static_cast<size_t>(name->len));
    bool isDate = false;
    for (const std::string& d : date_columns) isDate = isDate || d == n;
    py::list column;
    for (int32_t i = 0; i < h->size; ++i) {
      Node& node = h->node[i];
      if (node.key.tag == ZOL_TNIL) continue;
      if (node.val.tag != ZOL_THASH) throw std::runtime_error("value type error!");
      TObject* item = ZOL_HashGetItemSZStringEx(L, &node.val, name->text, static_cast<size_t>(name->len));
      if (isDate) {
        if (!item || item->tag != ZOL_TREAL) throw std::runtime_error("value type is not float!");
        column.append(util::DoubleToDatetime(item->value.d));
      } else {
        column.append(util::ObjToPy(L, item, nullptr));
      }
    }
    out[GbkToPyStr(name->text, static_cast<size_t>(name->len))] = std::move(column);
  }
  return std::move(out);
}

py::object DataFrameDiff(py::handle df1, py::handle df2) {
  py::module_ pd = ImportPandas();
  py::object mask = df1.attr("__ne__")(df2).attr("stack")();
  py::object left = df1.attr("stack")()[mask];
  py::object right = df2.attr("stack")()[mask];
  py::list parts;
  parts.append(left);
  parts.append(right);
  py::object result = pd.attr("concat")(parts, py::arg("axis") = 1);
  py::list names;
  names.append("Left");
  names.append("Right");
  result.attr("columns") = names;
  return result;
}

}  // namespace pyzol
