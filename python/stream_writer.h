#pragma once
// Python values written straight into the binary stream, with the bytes the value-tree route
// (to_object_impl, then the stream writer) gives: no runtime table per dict, and one buffer that
// becomes the Python bytes without a copy. Scalars, texts, lists, tuples and dicts whose keys
// are all texts are written here; any other value (dicts with other keys, dates, numpy values,
// DataFrames) goes through the value-tree route on its own and its bytes are put in place, since
// a nested value is written exactly as it would be alone. GIL held.
#include <pybind11/pybind11.h>

namespace util {

namespace py = pybind11;

// The stream bytes of obj; raises what the value-tree route raises for it (RuntimeError "Unable
// encode to stream!" when its writer gives no stream).
py::bytes WriteStreamBytes(py::handle obj);

}  // namespace util
