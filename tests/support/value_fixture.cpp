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

namespace zoltest {

namespace {
std::map<const ZOL_State*, ValueTest*>& Owners() {
  static std::map<const ZOL_State*, ValueTest*> m;
  return m;
}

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
  EXPECT_EQ(L->memory, StringTableCharge(L)) << "memory counter does not balance";
  Owners().erase(L);
  DestroyState(L);
  EXPECT_EQ(L->memory, 0u);
}

void ValueTest::UseHook() {
  Owners()[L] = this;
  L->hook = &ValueTest::Hook;
}

uint64_t ValueTest::Hook(ZOL_State* L, int op, uint64_t arg, uint64_t, uint64_t) {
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
    default:
      return 0;
  }
}

TempDataDir::TempDataDir() {
  char tmpl[] = "/tmp/zolcoreXXXXXX";
  path_ = mkdtemp(tmpl);
  if (const char* s = getenv("VQ_DATA_PATH")) {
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
