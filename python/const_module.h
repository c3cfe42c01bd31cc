#pragma once
// The submodule of named constants for user code: cycle names, import/export file types,
// read/write kinds and market-data field names. Nothing in the module reads them back.
#include <pybind11/pybind11.h>

namespace pyzol {

namespace py = pybind11;

// Creates `Const` under the module (no documentation) and fills it in a fixed order.
void DefineConst(py::module_& m);

}  // namespace pyzol
