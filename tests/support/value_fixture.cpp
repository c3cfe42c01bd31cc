/*
 * Zeroes and initialises interpreter states for the value tests, then checks at teardown that no
 * table is left and that the memory counter equals what the interned strings and their buckets
 * account for. The states' callbacks carry only the state pointer, so a fixture is found again
 * through a map, and the other hooks read their data from slots in the state's host array. The
 * stream fixture adds a process-wide log capture around the same setup and teardown. A temporary
 * data directory is put in VQ_DATA_PATH for as long as its object lives.
 */
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "support/value_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/zoltext.h"

namespace zoltest {

namespace {
// UseHook enters a fixture here and TearDown erases it, so a later state at the same address can't
// reach a dead fixture.
std::map<const ZOL_State*, ValueTest*>& Owners() {
  static std::map<const ZOL_State*, ValueTest*> m;
  return m;
}

// lstat keeps a symbolic link from being followed: the link itself is unlinked and its target
// stays untouched.
void RemoveTree(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(p.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        RemoveTree(p + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(p.c_str());
  } else {
    unlink(p.c_str());
  }
}
}  // namespace

// Eight bytes a bucket plus length + 37 a string: 64 buckets holding only "abc" give 512 + 40 =
// 552.
uint64_t StringTableCharge(const ZOL_State* L) {
  uint64_t n = (uint64_t)L->strt.size * 8;
  for (int32_t i = 0; i < L->strt.size; ++i)
    for (TInternString* t = L->strt.buckets[i]; t; t = t->next) n += (uint64_t)t->len + 37;
  return n;
}

void DestroyState(ZOL_State* L) {
  for (int32_t i = 0; i < L->strt.size; ++i) {
    TInternString* t = L->strt.buckets[i];
    while (t) {
      // Read before the free, since t is gone afterwards.
      TInternString* next = t->next;
      L->memory -= (uint64_t)t->len + 37;
      ZOL_Free(t);
      t = next;
    }
    L->strt.buckets[i] = nullptr;
  }
  ZOL_SFreeAll(L);
}

void ValueTest::SetUp() {
  memset(static_cast<void*>(&state_), 0, sizeof state_);
  ZOL_SInit(L);
  ASSERT_EQ(L->memory, 512u);
}

void ValueTest::TearDown() {
  EXPECT_EQ(L->tables, nullptr) << "a table was left alive";
  // Must run before DestroyState, which frees the strings this sum walks.
  EXPECT_EQ(L->memory, StringTableCharge(L)) << "memory counter does not balance";
  Owners().erase(L);
  DestroyState(L);
  EXPECT_EQ(L->memory, 0u);
}

std::string ValueTest::Text(TObject* v) {
  char* s = ZOL_ObjToStr(L, v, false);
  std::string out = s ? s : "";
  ZOL_Free(s);
  return out;
}

void ValueTest::UseHook() {
  Owners()[L] = this;
  L->hook = &ValueTest::Hook;
}

uint64_t ValueTest::Hook(ZOL_State* L, int op, uint64_t arg, uint64_t extra) {
  // Indexing inserts a null for a state that has no entry, so this hook relies on UseHook having
  // registered the state.
  ValueTest* t = Owners()[L];
  switch (op) {
    case ZOL_HOOK_ERROR:
      t->messages_.push_back(reinterpret_cast<const char*>(arg));
      return t->hookResult_;
    case ZOL_HOOK_MEMLIMIT:
      return t->memLimit_;
    case ZOL_HOOK_OVERLIMIT:
      t->overLimit_.push_back(arg);
      return 0;
    case ZOL_HOOK_FINDOBJECT: {
      const char* name = reinterpret_cast<const char*>(extra);
      // A null name is logged as "", while the callback still receives the null itself.
      t->findAsked_.push_back(name ? name : "");
      return t->findObject_ ? t->findObject_(reinterpret_cast<TObject*>(arg), name) : 0;
    }
    case ZOL_HOOK_ORIGUSERID:
      return reinterpret_cast<uintptr_t>(t->userName_);
    default:
      return 0;
  }
}

void ValueTest::Init(ZOL_State* s) {
  memset(static_cast<void*>(s), 0, sizeof *s);
  ZOL_SInit(s);
}

void ValueTest::Finish(ZOL_State* s) {
  EXPECT_EQ(s->tables, nullptr) << "a table was left alive";
  EXPECT_EQ(s->memory, StringTableCharge(s)) << "memory counter off by " << (int64_t)(s->memory - StringTableCharge(s));
  DestroyState(s);
}

// Needs the log that AttachHook puts in host[7]; an error lands in both lists, its text and its
// op.
uint64_t RecordingHook(ZOL_State* L, int op, uint64_t arg, uint64_t) {
  HookLog* log = static_cast<HookLog*>(L->host[7]);
  if (op == ZOL_HOOK_ERROR) log->errors.push_back(reinterpret_cast<const char*>(arg));
  log->ops.push_back(op);
  return 0;
}

namespace {

// Returned by reference so that StreamTest can redirect it; the sink is a plain function and can't
// carry a fixture.
std::vector<std::string>*& LogTarget() {
  static std::vector<std::string>* target = nullptr;
  return target;
}
void CaptureLog(const char* line) {
  if (LogTarget()) LogTarget()->push_back(line);
}
}  // namespace

namespace {
uint64_t NameHook(ZOL_State* L, int op, uint64_t, uint64_t) {
  return op == ZOL_HOOK_ORIGUSERID ? reinterpret_cast<uintptr_t>(L->host[6]) : 0;
}
}  // namespace

UserState::UserState(const char* name) {
  state.userId = 1;
  state.hook = &NameHook;
  SetName(name);
}

void AttachHook(ZOL_State* L, HookLog* log) {
  L->hook = RecordingHook;
  L->host[7] = log;
}

void StreamTest::SetUp() {
  ValueTest::SetUp();
  LogTarget() = &logs;
  zol_stream::SetLogSink(CaptureLog);
}

void StreamTest::TearDown() {
  // The sink goes first, then the target it writes to.
  zol_stream::SetLogSink(nullptr);
  LogTarget() = nullptr;
  ValueTest::TearDown();
}

std::vector<unsigned char> StreamTest::Write(TObject* v, int packed, int digits, int opts) {
  TStream* s = ZOL_ObjToStrmEx(L, v, packed, digits, opts);
  EXPECT_NE(nullptr, s);
  // EXPECT_NE doesn't leave the function, so null needs its own exit.
  if (!s) return {};
  std::vector<unsigned char> out(s->data, s->data + s->size);
  ZOL_DelStrm(s);
  return out;
}

int StreamTest::Read(const std::vector<unsigned char>& bytes, TObject* out) {
  return ZOL_MemToObjS(L, out, bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

TempDataDir::TempDataDir() {
  char tmpl[] = "/tmp/zolcoreXXXXXX";
  path_ = mkdtemp(tmpl);
  if (const char* s = getenv("VQ_DATA_PATH")) {
    // hadSaved_ tells a variable set to "" from an unset one, which the destructor must unset
    // again.
    saved_ = s;
    hadSaved_ = true;
  }
  setenv("VQ_DATA_PATH", path_.c_str(), 1);
}

TempDataDir::~TempDataDir() {
  if (hadSaved_)
    setenv("VQ_DATA_PATH", saved_.c_str(), 1);
  else
    unsetenv("VQ_DATA_PATH");
  RemoveTree(path_);
}

// Uses the local date, with tm_mon counted from 0 (2 gives "03"); a log that can't be opened reads
// as "".
std::string TempDataDir::DayLog() const {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char name[64];
  snprintf(name, sizeof name, "/log/%04d-%02d-%02d.log", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  std::ifstream f(path_ + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace zoltest
