#pragma once
// Python objects to runtime values and back (the value-tree route), and the three stream
// functions of the module built on them. Everything here runs with the GIL held.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "runtime/value/lobject.h"

namespace util {

namespace py = pybind11;

// pandas' DataFrame class, or None without pandas; set once at import and held for the life of
// the process (it may outlive the interpreter, so it is never released).
extern PyObject* DataFrame;

// obj into out (a value the caller made, normally nil). False for an empty handle or when a
// nested element fails; raises for types no rule covers, and RecursionError for a container
// that holds itself.
bool to_object_impl(ZOL_State* L, py::handle obj, TObject* out);

// The Python form of a value. flag, when not null, is set to 1 when a dict made at the top
// received a key that is not a string.
py::object ObjToPy(ZOL_State* L, const TObject* value, int* flag);
py::object HashToPy(ZOL_State* L, Hash* table);
py::object PackedTableToPy(ZOL_State* L, Hash* table);
// The string keys of the row in the first occupied slot (none when that is no table).
std::vector<TInternString*> get_keys(Hash* table);
// 1 when the value is a table that ObjToPy turns into a list; count gets that list's length.
int IsSeqenceArray(const TObject* value, int64_t* count);

py::object DataFrameToVqArray(py::handle df);

py::bytes EncodeStream(py::handle obj);
py::object DecodeStream(const py::bytes& data, py::handle parse_date);
py::object DecodeStreamV2(const py::bytes& data);

// Owns a value made by ZOL_NewObject for one scope.
class ValueHolder {
 public:
  explicit ValueHolder(ZOL_State* L);
  ~ValueHolder();
  ValueHolder(const ValueHolder&) = delete;
  ValueHolder& operator=(const ValueHolder&) = delete;
  TObject* get() const { return v_; }

 private:
  ZOL_State* L_;
  TObject* v_;
};

// The bytes of a value written as a stream (digits -1, no options); raises RuntimeError
// "Unable encode to stream!" when the writer gives none.
py::bytes ValueToStreamBytes(ZOL_State* L, TObject* value);

}  // namespace util
