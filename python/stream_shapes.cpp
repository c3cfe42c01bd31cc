/*
 * Walks the serialized bytes once with a cursor, building no values, to tell whether the whole
 * stream has an accepted shape. Value reads a tag and skips its body or hands a table to Table,
 * which calls Value again for each entry. The first mismatch returns false all the way up, and
 * success also needs the cursor to end exactly at the last byte.
 */
#include "python/stream_shapes.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/value/lobject.h"

namespace pyzol {

namespace {

// Deep enough for real values, far below both readers' own limits.
constexpr int kMaxScanDepth = 500;

class Scan {
 public:
  Scan(const unsigned char* p, uint64_t n) : p_(p), n_(n) {}

  bool Whole() { return Value(0) && pos_ == n_; }

 private:
  // pos_ never passes n_, so the subtraction cannot wrap, whereas pos_ + k could for a huge k.
  bool Has(uint64_t k) const { return n_ - pos_ >= k; }
  bool I32(int32_t& v) {
    if (!Has(4)) return false;
    std::memcpy(&v, p_ + pos_, 4);
    pos_ += 4;
    return true;
  }
  // A text body after its tag: i32 length, the bytes, a zero.
  bool Text() {
    int32_t n;
    if (!I32(n) || n < 0 || !Has(static_cast<uint64_t>(n) + 1)) return false;
    pos_ += static_cast<uint64_t>(n) + 1;
    return true;
  }

  bool Value(int depth) {
    if (depth > kMaxScanDepth || !Has(1)) return false;
    const uint8_t tag = p_[pos_++];
    int32_t n;
    switch (tag) {
      case ZOL_TNIL:
        return true;
      case ZOL_TINT:
        return Skip(4);
      case ZOL_TREAL:
      case ZOL_TINT64:
        return Skip(8);
      case ZOL_TSTRING:
      case ZOL_TSTRINGINDEX:
        return Text();
      case ZOL_TBINARY:
        return I32(n) && n >= 0 && Skip(static_cast<uint64_t>(n));
      case ZOL_TWSTRING:
        // The length counts two-byte units and excludes the closing one: n = 3 skips 8 bytes.
        return I32(n) && n >= 0 && Skip(2 * (static_cast<uint64_t>(n) + 1));
      case ZOL_THASH:
        return Table(depth);
      default:
        return false;
    }
  }
  bool Skip(uint64_t k) {
    if (!Has(k)) return false;
    pos_ += k;
    return true;
  }
  bool Table(int depth) {
    int32_t count;
    // An entry takes at least 6 bytes (integer key 5, nil value 1), so an inflated count fails
    // before the loop, and p_[pos_] below is readable.
    if (!I32(count) || count < 1 || static_cast<uint64_t>(count) * 6 > n_ - pos_) return false;
    const uint8_t first = p_[pos_];
    if (first != ZOL_TINT && first != ZOL_TSTRINGINDEX) return false;
    std::vector<std::string_view> keys;
    for (int32_t i = 0; i < count; ++i) {
      if (!Has(1) || p_[pos_] != first) return false;
      ++pos_;
      if (first == ZOL_TINT) {
        int32_t k;
        if (!I32(k) || k != i) return false;
      } else {
        const uint64_t at = pos_ + 4;
        if (!Text()) return false;
        // Drops the length and the closing zero: for a 3-byte key Text advances 8, and 8 - 4 - 1 =
        // 3.
        keys.emplace_back(reinterpret_cast<const char*>(p_ + at), pos_ - at - 1);
      }
      if (!Value(depth + 1)) return false;
    }
    return keys.empty() || Distinct(keys);
  }
  // The runtime's reader refuses a table whose text keys repeat. The rows of a table of rows
  // share their keys: a list seen distinct once is not checked again.
  bool Distinct(std::vector<std::string_view>& keys) {
    if (keys == lastDistinct_) return true;
    if (keys.size() <= 16) {
      for (size_t i = 1; i < keys.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (keys[i] == keys[j]) return false;
    } else {
      std::unordered_set<std::string_view> seen(keys.begin(), keys.end());
      if (seen.size() != keys.size()) return false;
    }
    // Swapping avoids a copy; the views point into the input, so they outlive this table.
    lastDistinct_.swap(keys);
    return true;
  }

  const unsigned char* p_;
  uint64_t n_;
  uint64_t pos_ = 0;
  std::vector<std::string_view> lastDistinct_;
};

}  // namespace

bool SameOnBothRoads(const char* data, size_t size) {
  return Scan(reinterpret_cast<const unsigned char*>(data), size).Whole();
}

}  // namespace pyzol
