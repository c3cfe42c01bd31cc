#pragma once
// The result of one exec, call or query: outcome, the raw reply, and the reply's value, turned
// into Python objects, a DataFrame, stream bytes or source text only when asked for.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/shared_bytes.h"
#include "python/stream_decoder.h"
#include "runtime/value/lobject.h"

namespace pyzol {

namespace py = pybind11;

class VqResultValue {
 public:
  VqResultValue() = default;
  // A copy decodes its own values again from the raw reply it shares (never written), so each
  // value has one owner.
  VqResultValue(const VqResultValue& o);
  VqResultValue& operator=(const VqResultValue&) = delete;
  ~VqResultValue();

  int32_t error = 0;
  int32_t status = 0;       // 2: the request was ignored (cancelled)
  std::string message;      // GBK
  std::string output_mode;  // "dataframe" on query results
  std::string key;          // the batch task's key
  std::vector<std::string> date_columns;
  std::vector<std::string> second_columns;

  // Keeps reply as the raw reply (shared, not copied) and reads its envelope (error, message,
  // data and env views). Raises "stream decode error" for a malformed envelope; false when the
  // reply is no table.
  bool SetReply(SharedBytes reply);
  // Keeps bytes as the raw reply whose whole extent is the data view (unpickling).
  void SetDataStream(std::string bytes);
  const SharedBytes& raw_reply() const { return raw_; }

  py::bytes stream() const;
  int decode_rv();
  int decode_ro(py::object& value, py::object& env) const;
  py::bytes stn(int precision);
  py::bytes stream_v1();
  py::object value(py::handle parse_date) const;
  void ro_parse_date(py::object& value, py::handle parse_date) const;
  py::object dataframe() const;

 private:
  TObject* value_ = nullptr;
  TObject* env_ = nullptr;
  SharedBytes raw_;
  bool rawIsData_ = false;  // unpickled: the raw reply is the value's stream itself
  ByteView data_, envView_;
};

// A runtime value seen from Python, not owned.
class VqValue {
 public:
  explicit VqValue(TObject* v) : value_(v) {}
  py::object asObject(bool parse_date, int* flag) const;
  py::object asObject(const std::vector<std::string>& names) const;
  py::bytes asStream() const;
  py::object asDataFrame(const std::vector<std::string>& date_columns) const;

 private:
  TObject* value_;
};

py::object DataFrameDiff(py::handle df1, py::handle df2);

// pandas, or Python's ImportError when it cannot be imported.
py::module_ ImportPandas();

}  // namespace pyzol
