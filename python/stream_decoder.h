#pragma once
// The binary stream read straight into Python objects: one pass over the bytes, no value tree,
// every read checked against the bytes left. A short or malformed stream raises RuntimeError
// "stream decode error"; a read spends the same budget per consumed byte as the value reader,
// so cells that cost no bytes, cells that share one embedded value and deep nesting cannot
// blow up memory or time. The GIL is held throughout.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "python/frame_builder.h"

namespace pyzol {

namespace py = pybind11;

// A byte range inside a result's raw reply, kept as offsets so that copies stay valid.
struct ByteView {
  size_t offset = 0;
  size_t size = 0;
};

// Raises RuntimeError "stream decode error" when ok is false.
void CheckResultToException(bool ok);

// One value at the start of [data, data + size); bytes after it are left unread.
py::object StreamToPyObj(const char* data, size_t size);

// The fields of an execute reply envelope: "errorno", "errormsg", "data" and "env".
struct ReplyEnvelope {
  bool hasError = false;
  int32_t error = 0;
  std::string message;  // GBK, empty when the reply had none or an empty one
  ByteView data, env;   // offsets into the decoded bytes
};

// Decodes the envelope table; false (and nothing set) when the reply is not a table.
bool StreamDecodeProtocolExecuteFuncReturnEx(const char* data, size_t size, ReplyEnvelope& out);

// The columns of a table of rows, read straight into the blocks of a DataFrame: from a packed
// table, or from a quick array of rows whose columns have one type each and whose rows have no
// keys. False, with nothing read, for the other forms (and for a packed table without rows, or
// columns whose names repeat); a malformed stream raises "stream decode error" as StreamToPyObj
// does. out must be fresh.
bool StreamToColumns(const char* data, size_t size, FrameBuilder& out);

// Python text of GBK bytes (never fails: what GBK cannot map is dropped).
py::str GbkToPyStr(const char* p, size_t n);
// Python text of n little-endian UTF-16 units; lone surrogates are kept as they are.
py::str Utf16ToPyStr(const char* p, size_t units);

}  // namespace pyzol
