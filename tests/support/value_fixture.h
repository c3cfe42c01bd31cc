#pragma once
// The one state fixture of the tests: a fresh interpreter state per test.
// After each test every table must be gone and the memory counter must hold
// nothing but the string table: the buckets and the interned strings (which
// live until the state is collected).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/value/lobject.h"

namespace zoltest {

// A value record with raw fields, bypassing the setters (keys, conversions).
inline TObject RawValue(uint8_t tag, int64_t payload, int64_t aux = 0, uint8_t own = ZOL_OWN_OWNED) {
  TObject o;
  o.tag = tag;
  o.value.i64 = payload;
  o.aux = aux;
  o.own = own;
  return o;
}
inline TObject RawInt(int32_t i) { return RawValue(ZOL_TINT, static_cast<uint32_t>(i)); }
inline TObject RawInt64(int64_t i) { return RawValue(ZOL_TINT64, i); }
inline TObject RawReal(double d) {
  TObject o;
  o.tag = ZOL_TREAL;
  o.value.d = d;
  return o;
}

// Bytes the state's counter must hold when only its string table is left.
uint64_t StringTableCharge(const ZOL_State* L);

// Frees interned strings and buckets of a state built by ZOL_SInit.
void DestroyState(ZOL_State* L);

// Messages (operation 25) and every operation a hook installed by AttachHook
// received; it answers 0 to all of them.
struct HookLog {
  std::vector<std::string> errors;
  std::vector<int> ops;
};
// The recording hook; AttachHook installs it on any state (the log lives in
// host[7]).
uint64_t RecordingHook(ZOL_State* L, int op, uint64_t arg, uint64_t extra);
void AttachHook(ZOL_State* L, HookLog* log);

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A second state for a test: built empty, then checked and collected like
  // the fixture's own.
  static void Init(ZOL_State* s);
  static void Finish(ZOL_State* s);

  // Installs a hook that records operation-25 messages (and answers hookResult).
  void UseHook();

  // The value's display text (ZOL_ObjToStr), "" when it has none.
  std::string Text(TObject* v);

  ZOL_State state_{};
  ZOL_State* L = &state_;
  std::vector<std::string> messages_;
  uint64_t hookResult_ = 77;
  const char* userName_ = nullptr;  // the hook's answer to operation 35
  uint64_t memLimit_ = 0;
  std::vector<uint64_t> overLimit_;
  // Operation 12: the native object of a class behind a value (0: none); the
  // class names asked are kept in order.
  std::function<uint64_t(TObject* value, const char* className)> findObject_;
  std::vector<std::string> findAsked_;

 private:
  static uint64_t Hook(ZOL_State* L, int op, uint64_t arg, uint64_t extra);
};

// The state fixture with the stream's log lines captured in logs and two
// shorthands for a write and a read.
class StreamTest : public ValueTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<unsigned char> Write(TObject* v, int packed, int digits, int opts);
  int Read(const std::vector<unsigned char>& bytes, TObject* out);

  std::vector<std::string> logs;
};

// A scratch directory for the day log: VQ_DATA_PATH points at it while alive.
class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  const std::string& path() const { return path_; }
  // Contents of today's day log ("" when none).
  std::string DayLog() const;

 private:
  std::string path_;
  std::string saved_;
  bool hadSaved_ = false;
};

// A state with a user identity whose host names the user: its hook answers
// operation 35 with name (which may be null, "" or anything else). Default:
// a state without identity, the local user.
struct UserState {
  ZOL_State state{};
  UserState() = default;
  explicit UserState(const char* name);
  void SetName(const char* name) { state.host[6] = const_cast<char*>(name); }
  ZOL_State* L() { return &state; }
};

}  // namespace zoltest
