#include "client/pull_reassembler.h"

#include <cstring>

#include "protocol/protocol.h"

void PullReassembler::Append(const char* data, size_t size) {
  // Handed-out frames are dropped here, once per pull, rather than once per
  // frame: a pull of many small frames stays linear.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  if (size > 0) buffer_.append(data, size);
}

void PullReassembler::Settle() {
  if (buffer_.capacity() <= kKeep || buffered() > kKeep) return;
  std::string(buffer_, start_).swap(buffer_);
  start_ = 0;
}

PullReassembler::Next PullReassembler::Take(std::string* frame) {
  if (buffered() < ZOL_HEADER_SIZE) {
    Settle();
    return Next::kMore;
  }
  int32_t length;
  memcpy(&length, buffer_.data() + start_ + 16, 4);
  if (length < 0 || int64_t(length) > max_body_) {
    bad_length_ = length;
    return Next::kBadLength;
  }
  const size_t whole = ZOL_HEADER_SIZE + size_t(length);
  if (buffered() < whole) {
    Settle();
    return Next::kMore;
  }
  frame->assign(buffer_, start_, whole);
  start_ += whole;
  return Next::kFrame;
}
