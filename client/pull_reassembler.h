#pragma once
// The byte stream a gateway's pulls bring back, cut into frames. A pull may
// carry part of a frame, one frame or several, and a frame may span pulls;
// the body length at offset 16 of each 84-byte header says where the frame
// ends (the magic is the frame reader's business, not the cutter's).
//
// A header announcing a negative length or one above the limit can never be
// completed: the stream is lost from there on, and stays so.
//
// Memory: once the frames of a large pull are handed out, the buffer goes back
// to the size of what it still holds (kKeep and below stay as they are).
#include <cstdint>
#include <string>

class PullReassembler {
 public:
  enum class Next { kFrame, kMore, kBadLength };

  explicit PullReassembler(int64_t maxBody) : max_body_(maxBody) {}

  // Adds one pull's bytes (any number, zero included) behind those kept.
  void Append(const char* data, size_t size);
  // kFrame: the next whole frame is moved into *frame. kMore: the buffered
  // bytes are no whole frame yet. kBadLength: see above; bad_length() tells
  // the announced length.
  Next Take(std::string* frame);

  // Bytes received and not yet handed out.
  size_t buffered() const { return buffer_.size() - start_; }
  static constexpr size_t kKeep = 1 << 20;
  int32_t bad_length() const { return bad_length_; }

 private:
  // What a large pull left behind goes; called whenever the next frame is not there yet.
  void Settle();

  const int64_t max_body_;
  std::string buffer_;
  size_t start_ = 0;  // frames before this offset were handed out
  int32_t bad_length_ = 0;
};
