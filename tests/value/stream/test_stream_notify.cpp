/*
 * Checks the registry that maps a file extension to a callback and runs it when a matching name is
 * announced. The callbacks record each call in gCalls, and First also keeps its two pointers, so a
 * test can see which one ran and with what. Registrations outlive a test, so each test clears
 * gCalls first and leaves none of its own behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/value/stream/notify.h"

namespace {
std::vector<std::string> gCalls;
void* gLastA = nullptr;
void* gLastB = nullptr;

int First(void* a, const char* name, void* b) {
  gCalls.push_back(std::string("first:") + name);
  gLastA = a;
  gLastB = b;
  // The 7 does not reach the announcer: ZOL_ExtLanguageNotify reports 1 once a callback ran.
  return 7;
}
int Second(void*, const char* name, void*) {
  gCalls.push_back(std::string("second:") + name);
  return 0;
}
// Removes its own registration from inside the call: the registry lock must not be held.
int SelfRemoving(void*, const char* name, void*) {
  gCalls.push_back(std::string("self:") + name);
  ZOL_RemoveExtLanguageNotify(".once", SelfRemoving);
  return 0;
}
}  // namespace

TEST(ExtLanguageNotify, MatchesByExtensionOfLastComponent) {
  gCalls.clear();
  ASSERT_EQ(1, ZOL_AddExtLanguageNotify(".abc", First));
  int a = 1, b = 2;
  struct Case {
    const char* name;
    int want;
  };
  // The extension runs from the first dot of the last path component and is case-sensitive:
  // lib.old.abc has .old.abc, and the dots in lib/v1.2 and dir.abc belong to folders.
  const Case cases[] = {
      {"lib.abc", 1},        {"lib.ABC", 0},   {"lib.old.abc", 0}, {"noext", 0},
      {"lib/v1.2/x.abc", 1}, {"dir.abc/x", 0}, {"/a/b/.abc", 1},   {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ZOL_ExtLanguageNotify(&a, c.name, &b)) << c.name;
  ASSERT_EQ(3u, gCalls.size());
  EXPECT_EQ("first:lib.abc", gCalls[0]);
  EXPECT_EQ("first:lib/v1.2/x.abc", gCalls[1]);
  EXPECT_EQ(&a, gLastA);
  EXPECT_EQ(&b, gLastB);
  EXPECT_EQ(0, ZOL_ExtLanguageNotify(&a, nullptr, &b));

  // Multi-dot extensions are registered whole.
  ZOL_AddExtLanguageNotify(".old.abc", Second);
  EXPECT_EQ(1, ZOL_ExtLanguageNotify(nullptr, "lib.old.abc", nullptr));
  EXPECT_EQ("second:lib.old.abc", gCalls.back());
  EXPECT_EQ(1, ZOL_RemoveExtLanguageNotify(".old.abc", Second));
  EXPECT_EQ(1, ZOL_RemoveExtLanguageNotify(".abc", First));
}

TEST(ExtLanguageNotify, ReplaceAndRemove) {
  gCalls.clear();
  ZOL_AddExtLanguageNotify(".zz", First);
  // One extension holds one callback, so this replaces First. Removal compares the callback too
  // and must then name Second.
  ZOL_AddExtLanguageNotify(".zz", Second);
  EXPECT_EQ(1, ZOL_ExtLanguageNotify(nullptr, "f.zz", nullptr));
  ASSERT_EQ(1u, gCalls.size());
  EXPECT_EQ("second:f.zz", gCalls[0]);
  EXPECT_EQ(0, ZOL_RemoveExtLanguageNotify(".zz", First));  // another callback: kept
  EXPECT_EQ(1, ZOL_ExtLanguageNotify(nullptr, "f.zz", nullptr));
  EXPECT_EQ(1, ZOL_RemoveExtLanguageNotify(".zz", Second));
  EXPECT_EQ(0, ZOL_RemoveExtLanguageNotify(".zz", Second));  // absent now
  EXPECT_EQ(0, ZOL_ExtLanguageNotify(nullptr, "f.zz", nullptr));
  ZOL_AddExtLanguageNotify(".nul", nullptr);
  EXPECT_EQ(0, ZOL_ExtLanguageNotify(nullptr, "f.nul", nullptr));
  ZOL_RemoveExtLanguageNotify(".nul", nullptr);
}

TEST(ExtLanguageNotify, CallbackMayChangeRegistrations) {
  gCalls.clear();
  ZOL_AddExtLanguageNotify(".once", SelfRemoving);
  EXPECT_EQ(1, ZOL_ExtLanguageNotify(nullptr, "x.once", nullptr));
  EXPECT_EQ(0, ZOL_ExtLanguageNotify(nullptr, "x.once", nullptr));
  EXPECT_EQ(1u, gCalls.size());
}
