#include "python/text_intern.h"

#include <pybind11/pybind11.h>

#include <cstring>

#include "python/stream_decoder.h"

namespace pyzol {

namespace {

uint32_t HashBytes(const unsigned char* p, size_t n) {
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
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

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

PyObject* TextIntern::Get(const unsigned char* p, size_t n) {
  if (n > kMaxBytes) return Make(p, n);
  if (table_.empty()) Grow();
  const uint32_t h = HashBytes(p, n);
  const size_t mask = table_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    Entry& e = table_[i];
    if (!e.obj) break;
    if (e.hash == h && e.n == n && std::memcmp(e.p, p, n) == 0) {
      Py_INCREF(e.obj);
      return e.obj;
    }
  }
  PyObject* s = Make(p, n);
  if (count_ >= kMaxEntries) return s;
  if (2 * (count_ + 1) > table_.size()) {
    Grow();
    i = h & (table_.size() - 1);
    while (table_[i].obj) i = (i + 1) & (table_.size() - 1);
  }
  Py_INCREF(s);
  table_[i] = Entry{p, static_cast<uint32_t>(n), h, s};
  ++count_;
  return s;
}

}  // namespace pyzol
