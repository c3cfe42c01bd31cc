/*
 * Fills a template dict with the row's keys once, then gives each caller its own shallow copy; a
 * failing Python call surfaces as error_already_set.
 */
#include "python/row_dicts.h"

namespace py = pybind11;

namespace pyzol {

RowDicts::RowDicts(const std::vector<py::object>& keys) : template_(py::reinterpret_steal<py::object>(PyDict_New())) {
  if (!template_) throw py::error_already_set();
  for (const py::object& k : keys)
    if (PyDict_SetItem(template_.ptr(), k.ptr(), Py_None) < 0) throw py::error_already_set();
}

py::object RowDicts::New() const {
  PyObject* d = PyDict_Copy(template_.ptr());
  if (!d) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(d);
}

}  // namespace pyzol
