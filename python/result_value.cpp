/*
 * Keeps one reply as raw bytes plus offset views into them, and decodes it by two independent
 * routes. The runtime route, decode_rv, caches its outcome in value_ and env_ and feeds stn and
 * stream_v1. The Python route, decode_ro, converts straight from the views, caches nothing and
 * feeds value and dataframe, which then turn dates into datetimes. SetReply or SetDataStream has
 * to run before either route, since without a reply the results are nil or None. The VqValue
 * methods do similar conversions on a runtime value they merely borrow.
 */
#include "python/result_value.h"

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

// value_ and env_ are left out on purpose and start as null, because the destructor frees both.
// The views can be copied as they are: they hold offsets, not pointers, and the raw bytes are
// shared.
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

// The views are emptied before decoding, so a reply that is refused or raises leaves none that
// point into the previous buffer. An empty reply counts as success and has empty views.
bool VqResultValue::SetReply(SharedBytes reply) {
  raw_ = std::move(reply);
  rawIsData_ = false;
  data_ = envView_ = ByteView{};
  if (raw_.empty()) return true;
  ReplyEnvelope env;
  if (!StreamDecodeProtocolExecuteFuncReturnEx(raw_.data(), raw_.size(), env)) return false;
  // Without an error in the envelope, the error set earlier stays; the same goes for an empty
  // message.
  if (env.hasError) error = env.error;
  if (!env.message.empty()) message = std::move(env.message);
  data_ = env.data;
  envView_ = env.env;
  return true;
}

void VqResultValue::SetDataStream(std::string bytes) {
  raw_ = SharedBytes(std::move(bytes));
  rawIsData_ = true;
  data_ = ByteView{0, raw_.size()};
  envView_ = ByteView{};
}

py::bytes VqResultValue::stream() const { return py::bytes(raw_.data() + data_.offset, data_.size); }

// Decodes on first use and returns 1 on every path, so the return value says nothing about
// success. A failed decode leaves value_ null; callers then work with nil, and a later call tries
// again.
int VqResultValue::decode_rv() {
  if (value_ || env_) return 1;
  if (raw_.empty()) return 1;
  ZOL_State* L = ZOL_GetGlobalL();
  // An unpickled reply has no envelope around it, so the whole buffer is read as the value and
  // env_ stays null.
  if (rawIsData_) {
    TObject* v = ZOL_NewObject();
    if (ZOL_MemToObjS(L, v, raw_.data(), raw_.size()))
      value_ = v;
    else
      ZOL_FreeObj(L, v);
    return 1;
  }
  // The codec may write into the buffer it reads: it gets a private copy.
  std::string buf = raw_.str();
  int err = 0;
  char* msg = nullptr;
  TObject *v = nullptr, *e = nullptr;
  if (c_zolDecodeProtocolExecuteFuncReturnEx(L, buf.data(), static_cast<int>(buf.size()), &err, &msg, &v, &e)) {
    error = err;
    if (msg) message = msg;
    value_ = v;
    env_ = e;
  } else {
    // The decoder may have handed out part of a result before it failed; nothing else would own
    // it.
    ZOL_FreeObj(L, v);
    ZOL_FreeObj(L, e);
  }
  // Freed on both paths; the message member already has its own copy of the text.
  ZOL_Free(msg);
  return 1;
}

// Reads through the views without touching value_ or env_, which is why it can be const. An empty
// view gives None.
int VqResultValue::decode_ro(py::object& value, py::object& env) const {
  value = data_.size ? StreamToPyObj(raw_.data() + data_.offset, data_.size) : py::none();
  env = envView_.size ? StreamToPyObj(raw_.data() + envView_.offset, envView_.size) : py::none();
  return 1;
}

// Text goes through the runtime value, so this may trigger the decode. With no value, a local nil
// is written instead. The C text is copied into the bytes object before it is freed.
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

// Encodes the decoded runtime value anew, whereas stream() hands out the reply's own bytes
// unchanged.
py::bytes VqResultValue::stream_v1() {
  decode_rv();
  TObject nil;
  return VqValue(value_ ? value_ : &nil).asStream();
}

// Picks what to convert by the kind of parse_date: True converts throughout the value, False
// converts nothing, a list or tuple converts the names it holds, and anything else, None included,
// falls back to date_columns.
void VqResultValue::ro_parse_date(py::object& value, py::handle parse_date) const {
  PyObject* p = parse_date.ptr();
  if (p && Py_IS_TYPE(p, &PyBool_Type)) {
    if (p == Py_True) util::object_parse_date(value);
    return;
  }
  if (p && (PyList_Check(p) || PyTuple_Check(p))) {
    // Entries that are not text are skipped. The names are gathered in full before the first
    // conversion.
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

py::object VqResultValue::dataframe() const {
  // The quick route builds columns straight from the stream, and is closed when date columns need
  // converting. A stream that StreamToColumns turns down goes on to the general route below.
  // Importing pandas first makes a missing pandas raise before any decoding.
  if (date_columns.empty() && data_.size) {
    ImportPandas();
    FrameBuilder cols;
    if (StreamToColumns(raw_.data() + data_.offset, data_.size, cols)) return cols.Frame();
  }
  py::object v, env;
  decode_ro(v, env);
  ro_parse_date(v, py::none());
  py::module_ pd = ImportPandas();
  py::object DataFrame = pd.attr("DataFrame");
  if (!PyDict_Check(v.ptr())) return DataFrame(v);
  if (date_columns.empty()) {
    // Here the dict's keys are row labels. An integer index is sorted, so rows keyed 2, 0, 1 come
    // out as 0, 1, 2; other indexes keep the reply's order.
    py::object df = DataFrame.attr("from_dict")(v, "index");
    if (py::str(df.attr("index").attr("dtype").attr("kind")).cast<std::string>() == "i") df = df.attr("sort_index")();
    return df;
  }
  py::str date("date");
  if (!py::reinterpret_borrow<py::dict>(v).contains(date)) {
    // The index of a query's frame is its dates; say which entries the reply has instead.
    std::string names;
    for (auto item : py::reinterpret_borrow<py::dict>(v)) {
      if (!names.empty()) names += ", ";
      names += py::repr(item.first).cast<std::string>();
    }
    throw py::key_error("dataframe() of a query reply indexes its rows by the reply's \"date\" entry, and this reply "
                        "has none (its entries: " + (names.empty() ? std::string("none") : names) + ")");
  }
  return DataFrame(v, v[date]);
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

// Turns a table of rows into a dict of columns: rows {"a": 1, "b": 2} and {"a": 3, "b": 4} give
// {"a": [1, 3], "b": [2, 4]}. All columns walk the nodes in the same order, so position i is the
// same row in each, but that order is the hash's, not sorted. A value that is no table is
// converted whole.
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
      // A nil key marks an unused node, not a row.
      if (node.key.tag == ZOL_TNIL) continue;
      if (node.val.tag != ZOL_THASH) throw std::runtime_error("value type error!");
      TObject* item = ZOL_HashGetItemSZStringEx(L, &node.val, name->text, static_cast<size_t>(name->len));
      if (isDate) {
        // A date column must have a real number in each row; a row that lacks the entry raises
        // too.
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

// Flattens both frames to one entry per cell and keeps the cells that differ. If only row 0,
// column "b" differs, 2 against 5, the result is one row labelled (0, "b") with Left 2 and Right
// 5. pandas raises when the two frames' labels do not match.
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
