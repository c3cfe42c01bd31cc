#pragma once
// The Python texts of one decoded reply, made once per distinct GBK value: a table keyed by the
// bytes themselves (pointers into the reply, which outlives the table). A reply's texts repeat
// (column names in every row, a few codes in a column of a million cells), so the table turns
// most texts into one hash and one compare. It stops taking new texts at a fixed size, so that a
// reply of unique texts costs it bounded memory; those texts are simply made each time. GIL held.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pyzol {

class TextIntern {
 public:
  // intern: the texts are also put in Python's own table of interned texts (dict keys).
  explicit TextIntern(bool intern) : intern_(intern) {}
  ~TextIntern();
  TextIntern(const TextIntern&) = delete;
  TextIntern& operator=(const TextIntern&) = delete;

  // A new reference to the text of the n GBK bytes at p; p must stay valid while this lives.
  // Raises (error_already_set) when Python cannot make the text.
  PyObject* Get(const unsigned char* p, size_t n);

  // Texts longer than this are not kept: they rarely repeat and hashing them costs.
  static constexpr size_t kMaxBytes = 64;
  // At most this many texts are kept per reply.
  static constexpr size_t kMaxEntries = size_t(1) << 16;

 private:
  struct Entry {
    const unsigned char* p = nullptr;
    uint32_t n = 0;
    uint32_t hash = 0;
    PyObject* obj = nullptr;
  };
  PyObject* Make(const unsigned char* p, size_t n) const;
  void Grow();

  bool intern_;
  std::vector<Entry> table_;  // open addressing, a power of two, at most half full
  size_t count_ = 0;
};

}  // namespace pyzol
