/*
 * Keeps a list of strings with optional sorted order, name and value access, and loading and
 * saving as separated text. Changes in the strings' sizes, with one extra byte per string, are
 * reported through incsize, which adds to the list's charge and to the owner state's memory count,
 * so a new way of changing items_ must do the same. Sort and SortPosition must agree on one order:
 * ascending by bytes when case matters, descending when it does not. Loading goes through split,
 * which clears the list and appends without sorting.
 */
#include "runtime/classes/stringlist.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runtime/classes/stream_text.h"
#include "runtime/text/filetransfer.h"
#include "runtime/text/mbchar.h"
#include "runtime/text/string_edit.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"

namespace {

const char kEmpty[] = "";

// Index failures leave as the integer 255, so a catch (int) takes them and a catch for
// std::exception does not.
[[noreturn]] void RaiseIndex() { throw 255; }

inline int ByteCompare(const std::string& a, const char* b, size_t bn) {
  const size_t n = std::min(a.size(), bn);
  // memcmp compares unsigned bytes, NUL included; when the common bytes are equal the shorter
  // string comes first, so "ab" precedes "abc".
  const int r = n ? std::memcmp(a.data(), b, n) : 0;
  if (r) return r;
  return a.size() < bn ? -1 : (a.size() > bn ? 1 : 0);
}

// Sort keys: the first 8 bytes as a big-endian number, so that most
// comparisons are one integer compare. Byte order pads with zeros (a shorter
// string comes first); the case-insensitive key folds ASCII letters and stops
// at a NUL as strcasecmp does.
inline uint64_t ByteKey(const std::string& s) {
  // "AB" gives 0x4142000000000000. Equal keys do not mean equal strings, as "a" and "a\0" share
  // one, so the sort then compares in full.
  unsigned char b[8] = {0};
  std::memcpy(b, s.data(), std::min<size_t>(8, s.size()));
  uint64_t k = 0;
  for (unsigned char c : b) k = (k << 8) | c;
  return k;
}

inline uint64_t FoldKey(const std::string& s) {
  uint64_t k = 0;
  size_t i = 0;
  const size_t n = std::min<size_t>(8, s.size());
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!c) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    k = (k << 8) | c;
  }
  // "Ab" folds to 0x6162 and moves up by 8 * 6 = 48 bits, which lines short keys up with full
  // ones.
  return i ? k << (8 * (8 - i)) : 0;  // a shift by 64 would be undefined
}

// s points into items_, which must not grow or shrink while entries are in use.
struct SortEntry {
  uint64_t key;
  std::string* s;
};

// Only a byte that can be neither a lead nor a trail byte of a GBK/GB18030
// character can be found by a plain byte search without splitting a character.
inline bool NeverInsideChar(unsigned char c) { return c < 0x30 || (c >= 0x3A && c <= 0x3F) || c == 0x7F || c == 0xFF; }

}  // namespace

TStringList::TStringList(ZOL_State* owner) : owner_(owner) {}

// Clear gives the charge back to the owner state, so that state must outlive the list.
TStringList::~TStringList() { Clear(); }

void TStringList::incsize(int64_t n) {
  // Growth is announced before it is counted; a negative n cast to uint64_t wraps, so adding it
  // subtracts.
  if (n > 0 && owner_ && owner_->hook) ZOL_CheckMoreMem(owner_, static_cast<uint64_t>(n), true);
  charge_ += n;
  if (owner_) owner_->memory += static_cast<uint64_t>(n);
}

void TStringList::PushBack(const char* p, size_t n) {
  incsize(static_cast<int64_t>(n) + 1);
  items_.emplace_back(p, n);
}

void TStringList::SetSorted(bool on) {
  if (on && !sorted_)
    Sort();
  else
    sorted_ = on;
}

void TStringList::SetLineBreak(const char* text) { lineBreak_ = text ? text : "\r\n"; }

void TStringList::SetCapacity(uint64_t n) {
  if (n <= static_cast<uint64_t>(Count()) || n == static_cast<uint64_t>(Capacity())) return;
  if (n > (uint64_t(1) << 61) - 1) throw std::length_error("vector::reserve");
  // Reserve before charging, so that a refused reservation charges nothing.
  items_.reserve(static_cast<size_t>(n));
  // Slots are charged at 8 bytes each and just for the difference: going from a charged 100 to 150
  // adds 50 * 8 = 400.
  incsize(static_cast<int64_t>(n - chargedCapacity_) * 8);
  chargedCapacity_ = n;
}

const char* TStringList::Strings(int64_t i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return items_[static_cast<size_t>(i)].c_str();
}

int64_t TStringList::IndexOf(const char* text) const {
  if (!text) text = kEmpty;
  for (size_t i = 0; i < items_.size(); ++i) {
    const char* s = items_[i].c_str();
    if ((caseSensitive_ ? std::strcmp(s, text) : strcasecmp(s, text)) == 0) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t TStringList::IndexOfName(const char* name) const {
  if (!name) name = kEmpty;
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i];
    // The separator must stand right after the name: with '=', "ab" finds "ab=1" because s[2] is
    // '=', and passes over "abc=1".
    if (s.size() <= n || s[n] != nameValueSeparator_) continue;
    if ((caseSensitive_ ? std::strncmp(s.c_str(), name, n) : strncasecmp(s.c_str(), name, n)) == 0)
      return static_cast<int64_t>(i);
  }
  return -1;
}

const char* TStringList::Values(const char* name) const {
  const int64_t i = IndexOfName(name);
  if (i < 0) return kEmpty;
  const std::string& s = items_[static_cast<size_t>(i)];
  return s.c_str() + s.find(nameValueSeparator_) + 1;
}

std::string TStringList::Names(int64_t i) const {
  if (i < 0 || i >= Count()) return std::string();
  const std::string& s = items_[static_cast<size_t>(i)];
  const size_t p = s.find(nameValueSeparator_);
  // With '=' as separator, "=x" and "x" both have no name; ValueFromIndex follows the same rule
  // and gives no value for them.
  if (p == std::string::npos || p == 0) return std::string();
  return s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int64_t i) const {
  if (i < 0 || i >= Count()) return std::string();
  const std::string& s = items_[static_cast<size_t>(i)];
  const size_t p = s.find(nameValueSeparator_);
  if (p == std::string::npos || p == 0) return std::string();
  return s.substr(p + 1);
}

// The first position whose string does not come before text in the list's order.
size_t TStringList::SortPosition(const char* text, size_t n) const {
  // The case-insensitive list runs from high to low, hence > 0 below: in {"c", "B", "a"} the text
  // "b" gives 1. The lambdas capture the searched text, and the 0 passed to lower_bound is a
  // dummy.
  if (caseSensitive_)
    return static_cast<size_t>(
        std::lower_bound(items_.begin(), items_.end(), 0,
                         [&](const std::string& s, int) { return ByteCompare(s, text, n) < 0; }) -
        items_.begin());
  return static_cast<size_t>(
      std::lower_bound(items_.begin(), items_.end(), 0,
                       [&](const std::string& s, int) { return strcasecmp(s.c_str(), text) > 0; }) -
      items_.begin());
}

// A binary search that needs the list to be in its sorted order, which is not checked here; index
// is written only on success.
bool TStringList::Find(const char* text, int64_t& index) const {
  if (!text) text = kEmpty;
  const size_t n = std::strlen(text);
  const size_t p = SortPosition(text, n);
  if (p >= items_.size()) return false;
  const std::string& s = items_[p];
  const bool equal = caseSensitive_ ? ByteCompare(s, text, n) == 0 : strcasecmp(s.c_str(), text) == 0;
  if (!equal) return false;
  index = static_cast<int64_t>(p);
  return true;
}

bool TStringList::Equals(const TStringList& other) const { return charge_ == other.charge_ && items_ == other.items_; }

int TStringList::cmp(const char* a, const char* b, int64_t n) const {
  if (n < 0) return caseSensitive_ ? std::strcmp(a, b) : strcasecmp(a, b);
  const size_t m = static_cast<size_t>(n);
  return caseSensitive_ ? std::strncmp(a, b, m) : strncasecmp(a, b, m);
}

int64_t TStringList::Add(std::string s) {
  if (sorted_) {
    const size_t p = SortPosition(s.c_str(), s.size());
    if (p < items_.size()) {
      // For an equal string at p, duplicates_ 0 returns its index, 1 inserts another and any other
      // value answers -1. A position at the end falls through to the append below.
      if (items_[p] == s) {
        if (duplicates_ == 0) return static_cast<int64_t>(p);
        if (duplicates_ != 1) return -1;
      }
      incsize(static_cast<int64_t>(s.size()) + 1);
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(p), std::move(s));
      return static_cast<int64_t>(p);
    }
  }
  incsize(static_cast<int64_t>(s.size()) + 1);
  items_.push_back(std::move(s));
  return Count() - 1;
}

int64_t TStringList::Add(const char* text) { return Add(std::string(text ? text : kEmpty)); }

void TStringList::Insert(int64_t i, const char* text) {
  if (i < 0 || i > Count()) return;
  std::string s(text ? text : kEmpty);
  incsize(static_cast<int64_t>(s.size()) + 1);
  items_.insert(items_.begin() + i, std::move(s));
  // The caller chose the position, so the order can no longer be relied on.
  sorted_ = false;
}

void TStringList::Delete(int64_t i) {
  if (i < 0 || i >= Count()) return;
  incsize(-static_cast<int64_t>(items_[static_cast<size_t>(i)].size() + 1));
  items_.erase(items_.begin() + i);
}

void TStringList::Exchange(int64_t i, int64_t j) {
  if (i < 0 || i >= Count() || j < 0 || j >= Count()) RaiseIndex();
  items_[static_cast<size_t>(i)].swap(items_[static_cast<size_t>(j)]);
}

void TStringList::Move(int64_t cur, int64_t to) {
  if (cur < 0 || cur >= Count() || to < 0 || to >= Count()) RaiseIndex();
  // Rotation shifts the strings in between: in {a, b, c, d}, Move(0, 2) gives {b, c, a, d} and
  // Move(3, 1) gives {a, d, b, c}.
  if (cur < to)
    std::rotate(items_.begin() + cur, items_.begin() + cur + 1, items_.begin() + to + 1);
  else if (cur > to)
    std::rotate(items_.begin() + to, items_.begin() + cur, items_.begin() + cur + 1);
  sorted_ = false;
}

void TStringList::SetStrings(int64_t i, const char* text) {
  if (i < 0 || i >= Count()) RaiseIndex();
  std::string s(text ? text : kEmpty);
  std::string& old = items_[static_cast<size_t>(i)];
  // The extra byte was charged already, so replacing "abc" with "abcdef" adds 3.
  incsize(static_cast<int64_t>(s.size()) - static_cast<int64_t>(old.size()));
  old.swap(s);
}

void TStringList::SetValues(const char* name, const char* value) {
  std::string entry(name ? name : kEmpty);
  entry += nameValueSeparator_;
  entry += value ? value : kEmpty;
  const int64_t i = IndexOfName(name);
  // The whole entry is replaced, so the name takes the spelling given here; a new one goes through
  // Add and its sorting.
  if (i >= 0)
    SetStrings(i, entry.c_str());
  else
    Add(std::move(entry));
}

void TStringList::SetValueFromIndex(int64_t i, const char* value) {
  if (i < 0) RaiseIndex();
  if (i >= Count()) return;
  std::string& old = items_[static_cast<size_t>(i)];
  const size_t p = old.find(nameValueSeparator_);
  if (p == std::string::npos) RaiseIndex();
  std::string s = old.substr(0, p + 1);
  s += value ? value : kEmpty;
  incsize(static_cast<int64_t>(s.size()) - static_cast<int64_t>(old.size()));
  old.swap(s);
}

void TStringList::Clear() {
  incsize(-charge_);
  items_.clear();
  // The sorted mark goes too, so filling a cleared list appends in the given order until sorting
  // is switched on again.
  sorted_ = false;
}

void TStringList::Sort() {
  if (items_.size() > 1) {
    // Small key entries are sorted instead of the strings, which are then moved once each into
    // their final place.
    std::vector<SortEntry> keys(items_.size());
    if (caseSensitive_) {
      for (size_t i = 0; i < items_.size(); ++i) keys[i] = {ByteKey(items_[i]), &items_[i]};
      std::sort(keys.begin(), keys.end(), [](const SortEntry& a, const SortEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        return ByteCompare(*a.s, b.s->data(), b.s->size()) < 0;
      });
    } else {
      for (size_t i = 0; i < items_.size(); ++i) keys[i] = {FoldKey(items_[i]), &items_[i]};
      std::sort(keys.begin(), keys.end(), [](const SortEntry& a, const SortEntry& b) {
        // Both comparisons are reversed to give the descending order that SortPosition expects.
        if (a.key != b.key) return a.key > b.key;
        return strcasecmp(a.s->c_str(), b.s->c_str()) > 0;
      });
    }
    std::vector<std::string> sorted;
    sorted.reserve(items_.capacity());
    for (const SortEntry& e : keys) sorted.push_back(std::move(*e.s));
    items_.swap(sorted);
  }
  sorted_ = true;
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  // Clear returns the old charge and resets sorted_, so it has to run before the copies below.
  Clear();
  items_ = other.items_;
  incsize(other.charge_);
  caseSensitive_ = other.caseSensitive_;
  sorted_ = other.sorted_;
  delimiter_ = other.delimiter_;
  nameValueSeparator_ = other.nameValueSeparator_;
  duplicates_ = other.duplicates_;
  quoteChar_ = other.quoteChar_;
  lineBreak_ = other.lineBreak_;
}

void TStringList::AddStrings(const TStringList& other) {
  if (&other == this) {
    // Each present string once: sorted additions would shift the ones still to come.
    const std::vector<std::string> present = items_;
    // An unsorted list needs the copy too: adding may reallocate items_ and would leave the loop's
    // iterators dangling.
    for (const std::string& s : present) Add(s);
    return;
  }
  for (const std::string& s : other.items_) Add(s);
}

std::string TStringList::GetTextWithSplit(const std::string& separator) const {
  std::string out;
  // Without this return the count minus one below would wrap to a huge number.
  if (items_.empty()) return out;
  size_t total = separator.size() * (items_.size() - 1);
  for (const std::string& s : items_) total += s.size();
  out.resize(total);
  char* w = &out[0];
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) {
      std::memcpy(w, separator.data(), separator.size());
      w += separator.size();
    }
    std::memcpy(w, items_[i].data(), items_[i].size());
    w += items_[i].size();
  }
  return out;
}

void TStringList::split(const char* text, const std::string& separator) {
  Clear();
  if (!text) text = kEmpty;
  const size_t len = std::strlen(text);
  if (separator.empty()) {
    PushBack(text, len);
    return;
  }
  const char* p = text;
  const char* end = text + len;
  const size_t sn = separator.size();
  for (;;) {
    const char* q = sn == 1 ? static_cast<const char*>(std::memchr(p, separator[0], static_cast<size_t>(end - p)))
                            : static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), separator.data(), sn));
    if (!q) break;
    PushBack(p, static_cast<size_t>(q - p));
    p = q + sn;
  }
  // Text after the last separator is an item only if there is some: split at ",", "a,b," gives two
  // items, while ",a" gives an empty one and "a".
  if (p < end) PushBack(p, static_cast<size_t>(end - p));
}

std::string TStringList::DelimitedTextCall(char c) const {
  std::string out;
  if (items_.empty()) return out;
  // One empty string is written as a pair of quotes, so it differs from the empty list's text;
  // without a quote character both are empty.
  if (items_.size() == 1 && items_[0].empty()) {
    if (quoteChar_) out.assign(2, quoteChar_);
    return out;
  }
  if (charge_ > 0) out.reserve(static_cast<size_t>(charge_));
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += c;
    const std::string& s = items_[i];
    if (quoteChar_ && (s.find(c) != std::string::npos || s.find(quoteChar_) != std::string::npos)) {
      char* q = Vq_AnsiQuotedStr(s.c_str(), quoteChar_);
      if (q) out += q;
      ZOL_Free(q);
    } else {
      out += s;
    }
  }
  return out;
}

void TStringList::SetDelimitedTextCall(const char* text, char c) {
  Clear();
  if (!text || !*text) return;
  const char* p = text;
  const char* end = text + std::strlen(text);
  // A comma (0x2C) can be found with memchr, but '|' (0x7C) may be the second byte of a GBK
  // character, so the text is then walked character by character.
  const bool byteSearch = NeverInsideChar(static_cast<unsigned char>(c));
  while (p < end) {
    if (quoteChar_ && *p == quoteChar_) {
      char* field = AnsiExtractQuotedStr(&p, quoteChar_);
      PushBack(field ? field : kEmpty, field ? std::strlen(field) : 0);
      ZOL_Free(field);
      if (p > end) p = end;
    } else {
      const char* start = p;
      if (byteSearch) {
        const void* q = std::memchr(p, c, static_cast<size_t>(end - p));
        p = q ? static_cast<const char*>(q) : end;
      } else {
        while (p < end && *p != c) p = StrNextChar(p);
      }
      PushBack(start, static_cast<size_t>(p - start));
    }
    if (p < end && *p == c) {
      // A delimiter at the very end opens one more empty field: "a,b," gives three items here,
      // though split gives two.
      if (p + 1 == end) PushBack(kEmpty, 0);
      ++p;
    }
  }
}

bool TStringList::LoadFromFile(const char* path) {
  // Cleared first, so a failed load leaves an empty list.
  Clear();
  std::string content;
  if (!path || !StrLoadFromFile(path, content)) return false;
  split(content.c_str(), lineBreak_);
  return true;
}

bool TStringList::LoadFromFileW(const char16_t* path) {
  Clear();
  std::string content;
  if (!path || !StrLoadFromFileW(path, content)) return false;
  split(content.c_str(), lineBreak_);
  return true;
}

void TStringList::LoadFromStream(TAbsStream* stream) {
  Clear();
  if (!stream) return;
  std::string buffer;
  StreamReadRest(stream, buffer);
  split(buffer.c_str(), lineBreak_);
}

bool TStringList::SaveToFile(const char* path) const {
  if (!path) return false;
  std::string text = Text();
  return StrSaveToFile(path, text);
}

bool TStringList::SaveToFileW(const char16_t* path) const {
  if (!path) return false;
  std::string text = Text();
  return StrSaveToFileW(path, text);
}

void TStringList::SaveToStream(TAbsStream* stream) const {
  if (!stream) return;
  const std::string text = Text();
  StreamWriteAll(stream, text.data(), text.size());
}

// As a sort predicate this gives descending order, matching the case-insensitive list.
bool stringstricmp(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) > 0; }

void zerodelimitertostringlist(const std::string& text, TStringList& list) {
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find('\0', p);
    if (q == std::string::npos) q = text.size();
    // Empty runs are skipped: "a\0\0b" adds "a" and "b". Add applies the list's sorting and
    // duplicate rule, and earlier items stay.
    if (q > p) list.Add(text.substr(p, q - p));
    p = q + 1;
  }
}
