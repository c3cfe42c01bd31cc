#pragma once
// The columns of a table of rows written straight into the blocks of the DataFrame that pandas
// makes of the decoded rows: one int64, one float64 and one object block, each a 2-D array with a
// row per column, filled in one pass over the reply and handed to pandas without a copy. Typing
// follows pandas on the rows: whole numbers are int64, or float64 with NaN when some are missing;
// reals are float64 with NaN; a column with nothing in it is None objects; texts and bytes are
// objects. The reader declares the columns, starts the rows (it has checked that the bytes of
// every row are present when any column takes bytes), then puts each row's cells in order.
// GIL held throughout.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace pyzol {

namespace py = pybind11;

class FrameBuilder {
 public:
  // kNone: a column whose cells take no bytes and read as None.
  enum Kind : uint8_t { kInt, kReal, kObject, kNone };

  FrameBuilder() = default;
  ~FrameBuilder();
  FrameBuilder(const FrameBuilder&) = delete;
  FrameBuilder& operator=(const FrameBuilder&) = delete;

  // The next column; false when its name repeats (a later column of a name replaces the earlier
  // one in the rows, which this builder does not model).
  bool AddColumn(Kind kind, py::object name);
  size_t columns() const { return cols_.size(); }
  // Makes the storage of rows rows; keyedRows: the rows are keyed by their numbers (an Index of
  // them), else a RangeIndex.
  void Start(size_t rows, bool keyedRows);

  // The cells of the current row, column j of the kind it was declared with.
  void Int(size_t j, int64_t v) { static_cast<int64_t*>(cols_[j].data)[row_] = v; }
  void Real(size_t j, double v) { static_cast<double*>(cols_[j].data)[row_] = v; }
  // A missing cell of any kind.
  void Missing(size_t j) {
    Col& c = cols_[j];
    ++c.missing;
    if (c.kind == kInt) {
      if (c.holes.empty()) c.holes.resize(rows_);
      c.holes[row_] = 1;
    } else if (c.kind == kReal) {
      static_cast<double*>(c.data)[row_] = std::numeric_limits<double>::quiet_NaN();
    } else if (c.kind == kObject) {
      Py_INCREF(Py_None);
      Object(j, Py_None);
    }
  }
  // Steals o (a new reference) into an object column.
  void Object(size_t j, PyObject* o) {
    Col& c = cols_[j];
    static_cast<PyObject**>(c.data)[row_] = o;
    c.filled = row_ + 1;
  }
  void EndRow() { ++row_; }

  // The DataFrame of the rows put so far (all of them).
  py::object Frame();

 private:
  struct Col {
    Kind kind;
    py::object name;
    void* data = nullptr;  // the column's row in its block
    size_t block = 0;      // its row number in its block
    size_t missing = 0;
    size_t filled = 0;           // objects: the slots written so far, from the first row on
    std::vector<uint8_t> holes;  // whole numbers: which rows are missing, made at the first
  };
  std::vector<Col> cols_;
  // The blocks as the reader fills them; the object block is raw memory (uninitialised, so that
  // it is touched once) whose slots become a numpy object array in Frame.
  py::object ints_, reals_, objects_;
  bool objectsOwned_ = false;  // the slots written so far are references the builder holds
  size_t rows_ = 0, row_ = 0;
  bool keyedRows_ = false;
};

}  // namespace pyzol
