#pragma once
// The parts of the module definition, each registering its names on the module in the order
// Python sees them.
#include <pybind11/pybind11.h>

namespace pyzol {

namespace py = pybind11;

void BindValueFunctions(py::module_& m);
void BindCrc32(py::module_& m);
void BindResultValue(py::module_& m);

}  // namespace pyzol
