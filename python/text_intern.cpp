/*
 * Holds the slow path of the text table: after a miss in Get, Add makes the Python text and stores
 * it while size, count and probe limits allow.
 */
#include "python/text_intern.h"

#include <pybind11/pybind11.h>

#include "python/stream_decoder.h"

namespace pyzol {

TextIntern::~TextIntern() {
  for (Entry& e : table_) Py_XDECREF(e.obj);
}

PyObject* TextIntern::Make(const unsigned char* p, size_t n) const {
  PyObject* s = GbkToPyStr(reinterpret_cast<const char*>(p), n).release().ptr();
  if (intern_) PyUnicode_InternInPlace(&s);
  return s;
}

void TextIntern::Grow() {
  std::vector<Entry> old;
  old.swap(table_);
  table_.resize(old.empty() ? 64 : old.size() * 2);
  const size_t mask = table_.size() - 1;
  for (const Entry& e : old) {
    if (!e.obj) continue;
    size_t i = e.hash & mask;
    while (table_[i].obj) i = (i + 1) & mask;
    table_[i] = e;
  }
}

PyObject* TextIntern::Add(const unsigned char* p, size_t n) {
  PyObject* s = Make(p, n);
  if (n > kMaxBytes || count_ >= kMaxEntries) return s;
  // Growing comes before the slot is computed, as the mask changes: with 64 slots, the 33rd text
  // doubles them.
  if (2 * (count_ + 1) > table_.size()) Grow();
  const uint32_t h = Hash(p, n);
  const size_t mask = table_.size() - 1;
  size_t i = h & mask;
  for (size_t probes = 0; table_[i].obj; ++probes, i = (i + 1) & mask)
    if (probes + 1 >= kMaxProbes) return s;  // Get would not look this far
  // One reference stays with the table, the other goes to the caller.
  Py_INCREF(s);
  table_[i] = Entry{p, static_cast<uint32_t>(n), h, s};
  ++count_;
  return s;
}

}  // namespace pyzol
