#pragma once
// Read-only bytes with shared ownership: a view of a block that lives as long
// as any copy refers to it. Copies and moves never copy the bytes, so a large
// reply travels from the frame reader to whoever keeps it without a second
// block. Nobody writes through a SharedBytes; a caller whose decoder writes
// into its input takes a private copy (str()).
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the string's bytes over, without a copy.
  explicit SharedBytes(std::string s);
  // size bytes at data, kept alive by owner.
  SharedBytes(std::shared_ptr<const void> owner, const char* data, size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}
  SharedBytes& operator=(std::string s) { return *this = SharedBytes(std::move(s)); }

  // A block of its own holding a copy of size bytes at data.
  static SharedBytes Copy(const void* data, size_t size);

  // Whether the size bytes at p lie within these bytes.
  bool holds(const void* p, size_t size) const {
    const char* c = static_cast<const char*>(p);
    return size_ && c >= data_ && size <= size_ && size_t(c - data_) <= size_ - size;
  }
  // The size bytes at p, which lie within these bytes (holds), kept alive by the same owner.
  SharedBytes part(const void* p, size_t size) const { return SharedBytes(owner_, static_cast<const char*>(p), size); }

  const char* data() const { return size_ ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char& operator[](size_t i) const { return data_[i]; }
  std::string_view view() const { return std::string_view(data(), size_); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(data(), size_); }

 private:
  std::shared_ptr<const void> owner_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

inline bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.view() == b.view(); }
inline bool operator==(const SharedBytes& a, std::string_view b) { return a.view() == b; }
inline bool operator==(std::string_view a, const SharedBytes& b) { return a == b.view(); }
inline bool operator!=(const SharedBytes& a, const SharedBytes& b) { return !(a == b); }
inline bool operator!=(const SharedBytes& a, std::string_view b) { return !(a == b); }
inline bool operator!=(std::string_view a, const SharedBytes& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& out, const SharedBytes& bytes);
