#pragma once
// A Python str as GBK bytes.
#include <pybind11/pybind11.h>

#include "python/text_convert.h"

namespace util {

// Raises TypeError for anything but a str.
inline std::string PyUnicodeToGBKString(pybind11::handle obj) {
  if (!obj || !PyUnicode_Check(obj.ptr())) throw pybind11::type_error("a str is required");
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!utf8) throw pybind11::error_already_set();
  return UTF8ToGBK(std::string(utf8, size_t(n)));
}

}  // namespace util
