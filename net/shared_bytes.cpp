/*
 * Moves a string into shared ownership and points a view at it.
 */
#include "net/shared_bytes.h"

#include <ostream>

SharedBytes::SharedBytes(std::string s) {
  if (s.empty()) return;
  auto owner = std::make_shared<std::string>(std::move(s));
  // Read after the move, since a short string's characters may change address.
  data_ = owner->data();
  size_ = owner->size();
  owner_ = std::move(owner);
}

SharedBytes SharedBytes::Copy(const void* data, size_t size) {
  if (!size) return SharedBytes();
  return SharedBytes(std::string(static_cast<const char*>(data), size));
}

std::ostream& operator<<(std::ostream& out, const SharedBytes& bytes) { return out << bytes.view(); }
