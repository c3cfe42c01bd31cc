#pragma once
// The Python texts of one decoded reply, made once per distinct GBK value: a table keyed by the
// bytes themselves (pointers into the reply, which outlives the table). A reply's texts repeat
// (column names in every row, a few codes in a column of a million cells), so the table turns
// most texts into one hash and one compare. It stops taking new texts at a fixed size, so that a
// reply of unique texts costs it bounded memory; those texts are simply made each time. GIL held.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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
  PyObject* Get(const unsigned char* p, size_t n) {
    if (n <= kMaxBytes && !table_.empty()) {
      const uint32_t h = Hash(p, n);
      const size_t mask = table_.size() - 1;
      size_t i = h & mask;
      for (size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & mask) {
        const Entry& e = table_[i];
        if (!e.obj) break;
        if (e.hash == h && e.n == n && Same(e.p, p, n)) {
          Py_INCREF(e.obj);
          return e.obj;
        }
      }
    }
    return Add(p, n);
  }

  // Texts longer than this are not kept: they rarely repeat and hashing them costs.
  static constexpr size_t kMaxBytes = 64;
  // At most this many texts are kept per reply.
  static constexpr size_t kMaxEntries = size_t(1) << 16;
  // A text is looked for, and kept, only this far from its hash's slot: texts a peer chose to
  // collide then cost a bounded search each, as unkept texts do, instead of a walk of the table.
  static constexpr size_t kMaxProbes = 32;

 private:
  struct Entry {
    const unsigned char* p = nullptr;
    uint32_t n = 0;
    uint32_t hash = 0;
    PyObject* obj = nullptr;
  };
  static uint32_t Hash(const unsigned char* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    if (i < n) {
      uint64_t w = 0;
      std::memcpy(&w, p + i, n - i);
      h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    // The table takes the low bits, and a product's low bits depend only on its operands' low
    // bits (the first bytes of a text): the whole word is folded into them before they are used,
    // or every text of a column of codes sharing a prefix would land in one cluster.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
  }
  static bool Same(const unsigned char* a, const unsigned char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // The text not found: made, and kept while there is room.
  PyObject* Add(const unsigned char* p, size_t n);
  PyObject* Make(const unsigned char* p, size_t n) const;
  void Grow();

  bool intern_;
  std::vector<Entry> table_;  // open addressing, a power of two, at most half full
  size_t count_ = 0;
};

}  // namespace pyzol
