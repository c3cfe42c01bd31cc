/*
 * Moves byte strings between std::string and streams in pieces that fit the streams' int count.
 * The two Str functions resolve a script value to a stream, then run the same loops and turn
 * integer exceptions into false; the loops stop at the first piece that comes up short.
 */
#include "runtime/classes/stream_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "runtime/classes/native_class.h"
#include "runtime/services/stream_classes.h"

namespace {
// Stream calls take an int count.
constexpr int64_t kPiece = int64_t(1) << 30;
}  // namespace

bool StreamReadRest(TAbsStream* stream, std::string& out) {
  out.clear();
  int64_t left = stream->GetSize() - stream->GetPosition();
  while (left > 0) {
    const int want = static_cast<int>(std::min(left, kPiece));
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(want));
    const int got = stream->Read(&out[at], want);
    // Should a read return a negative count, max keeps the resize from going below at, so out ends
    // with just the bytes that arrived.
    out.resize(at + static_cast<size_t>(std::max(got, 0)));
    if (got != want) return false;
    left -= got;
  }
  return true;
}

bool StreamWriteAll(TAbsStream* stream, const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const int want = static_cast<int>(std::min<size_t>(n - done, static_cast<size_t>(kPiece)));
    const int put = stream->Write(p + done, want);
    if (put != want) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool StrLoadFromStream(ZOL_State* L, TObject* value, std::string& out) {
  TAbsStream* stream = nullptr;
  if (!ZOL_isStream(L, value, &stream) || !stream) return false;
  try {
    const int64_t left = stream->GetSize() - stream->GetPosition();
    // Checked before StreamReadRest clears out, so a refusal here leaves out unchanged.
    if (left < 0 || left > INT_MAX) return false;
    return StreamReadRest(stream, out);
  } catch (int) {  // the stream classes fail with an integer exception
    return false;
  }
}

bool StrSaveToStream(ZOL_State* L, TObject* value, std::string& s) {
  TAbsStream* stream = nullptr;
  if (!ZOL_isStream(L, value, &stream) || !stream) return false;
  try {
    return StreamWriteAll(stream, s.data(), s.size());
  } catch (int) {
    return false;
  }
}
