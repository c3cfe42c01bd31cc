#include "client/answer_drops.h"

#include <cstdint>
#include <cstring>

#include "net/netlog.h"

namespace zolclient {

void TellAnswerDropped(const std::string& who, const std::string& frame, const std::string& why) {
  // The answer carries its request's id at offset 8 of the frame header.
  uint32_t vid = 0;
  if (frame.size() >= 12) memcpy(&vid, frame.data() + 8, sizeof vid);
  zolnet::Log(spdlog::level::warn, "{} answer to server request {} of {} bytes dropped: {}", who, vid, frame.size(),
              why);
}

}  // namespace zolclient
