#pragma once
// Helpers of the stream tests: hex texts, a fresh state per test, log capture.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/value_fixture.h"

namespace stream_test {

// Hex text without blanks, lower case.
inline std::string Norm(const std::string& hex) {
  std::string out;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::vector<unsigned char> Bytes(const std::string& hex) { return zoltest::HexBytes(hex); }

inline std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string Hex(const std::vector<unsigned char>& v) { return Hex(v.data(), v.size()); }

// Little-endian bytes of a value as hex.
inline std::string LeHex(const void* p, size_t n) { return Hex(static_cast<const unsigned char*>(p), n); }
inline std::string LeHex(double d) { return LeHex(&d, 8); }

inline std::vector<std::string>*& LogTarget() {
  static std::vector<std::string>* target = nullptr;
  return target;
}
inline void CaptureLog(const char* line) {
  if (LogTarget()) LogTarget()->push_back(line);
}

// A fresh state for each test; the memory counter must come back to where it started,
// apart from the interned strings that the state keeps until it is collected.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    ZOL_SInit(&state);
    L = &state;
    LogTarget() = &logs;
    zol_stream::SetLogSink(CaptureLog);
  }
  void TearDown() override {
    zol_stream::SetLogSink(nullptr);
    LogTarget() = nullptr;
    EXPECT_EQ(zoltest::StringTableCharge(L), L->memory) << "memory counter off";
    zoltest::DestroyState(L);
  }

  std::vector<unsigned char> Write(TObject* v, int packed, int digits, int opts) {
    TStream* s = ZOL_ObjToStrmEx(L, v, packed, digits, opts);
    EXPECT_NE(nullptr, s);
    if (!s) return {};
    std::vector<unsigned char> out(s->data, s->data + s->size);
    ZOL_DelStrm(s);
    return out;
  }
  int Read(const std::vector<unsigned char>& bytes, TObject* out) {
    return ZOL_MemToObjS(L, out, bytes.empty() ? nullptr : bytes.data(), bytes.size());
  }

  ZOL_State state;
  ZOL_State* L = nullptr;
  std::vector<std::string> logs;
};

}  // namespace stream_test
