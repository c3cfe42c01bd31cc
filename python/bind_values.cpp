// Module functions of the value bridge and the result class, as Python sees them.
#include <pybind11/chrono.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <boost/algorithm/hex.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "python/bindings.h"
#include "python/dates.h"
#include "python/result_value.h"
#include "python/text_convert.h"
#include "python/value_bridge.h"
#include "runtime/value/stream/crc32.h"

namespace py = pybind11;

namespace pyzol {

// A datetime, date or time argument kept as the Python object, so that it reaches the
// range-checked conversion instead of pybind's time-point cast.
struct DateArg {
  // Borrowed, without a reference of its own: valid only while the call that received the argument
  // runs.
  py::handle obj;
};

}  // namespace pyzol

namespace pybind11::detail {
template <>
struct type_caster<pyzol::DateArg> {
  PYBIND11_TYPE_CASTER(pyzol::DateArg, const_name("datetime.datetime"));
  // Returning false makes pybind11 reject the argument, which ends in a TypeError when no other
  // overload fits. The convert flag is ignored, so nothing is turned into a date implicitly.
  bool load(handle src, bool) {
    if (!src || !util::IsDateLike(src)) return false;
    value.obj = src;
    return true;
  }
};
}  // namespace pybind11::detail

namespace pyzol {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Pickled texts travel as hexadecimal digits; upper case out, either case in.
std::string BytesToHexText(const std::string& bytes) { return boost::algorithm::hex(bytes); }
// Undoes BytesToHexText: "4F4B" gives "OK". An odd number of digits, as in "4F4", or a character
// that is no hexadecimal digit makes unhex throw, which reaches Python as a RuntimeError.
std::string HexTextToBytes(const std::string& text) {
  try {
    return boost::algorithm::unhex(text);
  } catch (const std::exception&) {
    throw std::runtime_error("invalid hexadecimal text in the state");
  }
}

// The pickled form of a result. The texts are byte strings that need not be valid UTF-8, which a
// Python str requires, so they are stored as hexadecimal digits. The decoded value goes in as
// well, so it must itself be picklable.
py::dict GetState(const VqResultValue& r) {
  py::dict state;
  state["error"] = r.error;
  state["message"] = BytesToHexText(r.message);
  state["sv"] = BytesToHexText(r.stream().cast<std::string>());
  state["key"] = BytesToHexText(r.key);
  state["value"] = r.value(py::none());
  return state;
}

std::unique_ptr<VqResultValue> SetState(const py::dict& state) {
  // The count must match the five entries GetState writes; adding or removing one there without
  // changing this number makes every new pickle fail to load. The entry "value" is counted but not
  // read: the data comes back from "sv".
  if (py::len(state) != 5) throw std::runtime_error("Invalid state!");
  auto r = std::make_unique<VqResultValue>();
  r->error = state["error"].cast<int32_t>();
  r->message = HexTextToBytes(state["message"].cast<std::string>());
  r->key = HexTextToBytes(state["key"].cast<std::string>());
  r->SetDataStream(HexTextToBytes(state["sv"].cast<std::string>()));
  return r;
}

}  // namespace

void BindValueFunctions(py::module_& m) {
  m.def(
      "DatetimeToDouble",
      [](const DateArg& when, int tz) { return util::DatetimeToDouble(util::DateLikeToTimePoint(when.obj), tz); },
      "转换python的datetime类型到ZOL的时间类型，时间精度到毫秒。", py::arg("arg0"), py::pos_only(), py::arg("tz") = 8);
  m.def(
      "DoubleToDatetime", [](double d) { return util::DoubleToDatetime(d); },
      "转换ZOL的时间类型到python的datetime类型，时间精度到毫秒。");
  m.def(
      "DataFrameDiff", [](py::object a, py::object b) { return DataFrameDiff(a, b); },
      "比较DataFrame，需要先安装pandas。");
  m.def("DataFrameToVqArray", [](py::object df) { return util::DataFrameToVqArray(df); });
  m.def("ParseTime", [](py::handle obj) {
    // ParseTime counts in nanoseconds, and the cast cuts to the system clock's own tick: where
    // that is a microsecond, 1999 ns becomes 1 microsecond. pybind11 then hands the time point to
    // Python as a datetime in local time.
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(util::ParseTime(obj))));
  });
  m.def(
      "EncodeStream", [](py::object obj) { return util::EncodeStream(obj); },
      "把python的变量转换成ZOL的流格式，方便存储。");
  m.def(
      "DecodeStream", [](const py::bytes& data, py::object parse_date) { return util::DecodeStream(data, parse_date); },
      "把ZOL的流转换成python的变量。", py::arg("arg0"), py::pos_only(), py::arg("parse_date") = false);
  m.def(
      "DecodeStreamV2", [](const py::bytes& data) { return util::DecodeStreamV2(data); },
      "把ZOL的流转换成python的变量。V2");
}

void BindCrc32(py::module_& m) {
  m.def(
      "crc32",
      [](const std::string& key, const py::bytes& data) -> uint32_t {
        // Points into the bytes object's own buffer, which stays valid because the argument is
        // held for the whole call.
        char* p = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(data.ptr(), &p, &n) != 0)
          throw std::runtime_error("Unable to extract bytes contents!");
        std::string gbk = util::UTF8ToGBK(key);
        // The key goes as a C string and so ends at its first zero byte, while the data goes with
        // its length and may contain zero bytes. The key is converted to GBK first, so a key with
        // Chinese characters is passed as its GBK bytes, not the UTF-8 ones Python gave.
        return FunCrc32(gbk.c_str(), reinterpret_cast<unsigned char*>(p), static_cast<int>(n));
      },
      "计算CRC32");
}

void BindResultValue(py::module_& m) {
  // message and key are converted to UTF-8 only on the way out; the object keeps the stored bytes,
  // which are also what pickling saves. SetState returns a unique_ptr, which matches the class's
  // default holder.
  py::class_<VqResultValue>(m, "VqResultValue", "返回结果类")
      .def(py::init<>())
      .def(
          "error", [](const VqResultValue& r) { return r.error; }, "返回0表示没有错误，否则出错了")
      .def(
          "cancelled", [](const VqResultValue& r) { return r.status == 2; }, "返回1表示已被取消")
      .def(
          "message", [](const VqResultValue& r) { return util::to_utf8(r.message); }, "返回相应错误信息")
      .def(
          "key", [](const VqResultValue& r) { return util::to_utf8(r.key); }, "返回任务关键字信息，配合Btatch类使用")
      .def(
          "value", [](const VqResultValue& r, py::object parse_date) { return r.value(parse_date); }, "返回结果",
          py::arg("parse_date") = py::none())
      .def("dataframe", &VqResultValue::dataframe, "返回pandas的DataFrame对象，需要先安装pandas")
      .def("stream_v1", &VqResultValue::stream_v1, "返回ZOL的流格式数据")
      .def("stream", &VqResultValue::stream, "返回ZOL的流格式数据")
      .def("stn", &VqResultValue::stn, "返回ZOL的STN格式数据", py::arg("precision") = -1)
      .def("__repr__",
           [](const VqResultValue& r) {
             // Error 0 with an empty message prints VqResultValue<+OK>; a non-zero error with the
             // message "not login." prints VqResultValue<-ERROR:not login.>. The added parts are
             // ASCII, so the whole text can be converted in one go.
             return util::to_utf8("VqResultValue<" + std::string(r.error ? "-ERROR:" : "+OK") + r.message + ">");
           })
      .def(py::pickle(&GetState, &SetState));
}

}  // namespace pyzol
