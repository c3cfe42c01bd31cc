#pragma once
// Dicts of one set of keys, one per row of a table: copies of a template dict. A dict presized by
// Python's own call keeps the general table (24-byte entries) even when every key is a text, while
// a dict that received its text keys one by one gets the compact table (16-byte entries) that a
// pickled or literal row has; copying a template gives that compact table without the resize on
// the way. The caller then sets each key's value, which replaces in place. GIL held.
#include <pybind11/pybind11.h>

#include <vector>

namespace pyzol {

class RowDicts {
 public:
  // keys: the row's keys in order (a repeated key keeps its first place, as inserting gives).
  // Raises (error_already_set) when a key cannot be hashed.
  explicit RowDicts(const std::vector<pybind11::object>& keys);

  // A new dict of every key to None; raises when Python runs out of memory.
  pybind11::object New() const;

 private:
  pybind11::object template_;
};

}  // namespace pyzol
