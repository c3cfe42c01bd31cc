// Registration of the native classes: the order, the manager fields, the
// shared string-list entries, and that a second call registers nothing; the
// deferred initialiser and the storage mode it reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/classes/inifile_capi.h"
#include "runtime/classes/inifile_script.h"
#include "runtime/classes/native_class.h"
#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_registration.h"
#include "runtime/classes/session.h"
#include "runtime/classes/stream_script.h"
#include "runtime/classes/stringlist_script.h"
#include "runtime/services/configdirs.h"

namespace {

// One call to the sink. The name is copied, while the manager is just pointed to and not freed
// here.
struct Registered {
  std::string name;
  _TAnyMan* man;
};
// Global because the sink is a plain function pointer and has no other way to hand its calls to
// the test.
std::vector<Registered> registered;

void Record(const char* name, _TAnyMan* man) { registered.push_back({name, man}); }

// Needs to be the first to run the registration in this process. Had it run before, the sink would
// record nothing and the size check against the table would fail.
TEST(NativeRegistration, ClassesInOrderOnce) {
  RegisterNativeClassSink = &Record;
  ZOL_InitZOLNativeClass();
  const std::vector<Registered> first = registered;
  // Record is still installed, so a repeated registration would make the list longer than the
  // copy. The normal sink is put back straight after, for whatever runs later.
  ZOL_InitZOLNativeClass();
  RegisterNativeClassSink = &ZOL_RegisterAnyMan;
  EXPECT_EQ(registered.size(), first.size());  // the second call registers nothing

  // Factories and handlers differ in signature, so their addresses are held as void pointers for
  // one common comparison. The row order is the expected registration order.
  struct Want {
    const char* name;
    void* create;
    void* method;
    void* op;
    const TZOLClassInfo* info;
  } want[] = {
      {"tmemorystream", reinterpret_cast<void*>(&createMemoryStream), reinterpret_cast<void*>(&MemoryStreammethod),
       nullptr, &TMemoryStreamMethodsInfo},
      {"tfilestream", reinterpret_cast<void*>(&createFileStream), reinterpret_cast<void*>(&Streammethod), nullptr,
       &TFileStreamMethodsInfo},
      {"thandlestream", reinterpret_cast<void*>(&createHandleStream), reinterpret_cast<void*>(&Streammethod), nullptr,
       &THandleStreamMethodsInfo},
      {"tinifile", reinterpret_cast<void*>(&createIniFile), reinterpret_cast<void*>(&TIniFilemethod), nullptr,
       &TIniFileMethodsInfo},
      {"tmeminifile", reinterpret_cast<void*>(&createMemIniFile), reinterpret_cast<void*>(&TMemIniFilemethod), nullptr,
       &TMemIniFileMethodsInfo},
      {"tstringlist", reinterpret_cast<void*>(&createTStringList), reinterpret_cast<void*>(&TStringListmethod),
       reinterpret_cast<void*>(&TStringListOperator), &TStringListMethodsInfo},
      {"thashedstringlist", reinterpret_cast<void*>(&createTStringList), reinterpret_cast<void*>(&TStringListmethod),
       reinterpret_cast<void*>(&TStringListOperator), &TStringListMethodsInfo},
  };
  // Fatal on purpose: the loop and the fixed indexes at the end rely on both lists being equally
  // long.
  ASSERT_EQ(first.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const _TAnyMan* m = first[i].man;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(first[i].name, want[i].name);
    EXPECT_STREQ(m->name, want[i].name);
    EXPECT_EQ(reinterpret_cast<void*>(m->create), want[i].create);
    EXPECT_EQ(m->free, &freeNativeObject);
    EXPECT_EQ(m->fourth, want[i].method);
    EXPECT_EQ(reinterpret_cast<void*>(m->dispatch), want[i].op);
    EXPECT_EQ(m->user, want[i].info);
    // Matters most for tstringlist and thashedstringlist, which share every other field checked
    // here.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(first[j].man, m);  // one manager per name
  }
  // Sessions reach the INI handlers through these two.
  EXPECT_EQ(IniFileMan.load(), first[3].man);
  // Indexes 3 and 4 are the tinifile and tmeminifile rows, counted from zero.
  EXPECT_EQ(MemIniFileMan.load(), first[4].man);
}

}  // namespace

namespace {

// True in any case counts as on, and so does a nonzero number, even negative or after a blank.
// Other words, such as yes and on, count as off.
TEST(NativeRegistration, StorageModeTexts) {
  const std::pair<const char*, bool> cases[] = {{"", false},      {"true", true}, {"TRUE", true}, {"True", true},
                                                {"1", true},      {"-1", true},   {"7", true},    {"0", false},
                                                {"false", false}, {"yes", false}, {"on", false},  {" 1", true}};
  for (const auto& c : cases) EXPECT_EQ(SessionStorageMode(c.first), c.second) << "'" << c.first << "'";
}

// Relies on untouched process state and leaves the file name set, so it cannot pass twice in one
// process.
TEST(NativeRegistration, DeferredInitialiserNamesTheManagerFileOnce) {
  // Nothing has run the start-up: the file has no name and the mode is off.
  EXPECT_EQ(SessionManIni().FileName, "");
  EXPECT_FALSE(ZOL_GetCGIMode());
  // Joined without a separator, so the directory text has to end in one.
  const std::string file = std::string(Vq_GetUserConfigHome(2)) + "VqSessionMan.INI";
  { std::ofstream(file) << "[System Section]\nCGIMode=True\n"; }
  ZOL_NativeClass();
  EXPECT_EQ(SessionManIni().FileName, file);
  EXPECT_TRUE(ZOL_GetCGIMode());
  // Switched off by hand while the rewritten file says on. If the second call read the file again,
  // the mode would turn true and the last check would fail.
  ZOL_SetCGIMode(false);
  { std::ofstream(file) << "[System Section]\nCGIMode=1\n"; }
  ZOL_NativeClass();  // once per process
  EXPECT_FALSE(ZOL_GetCGIMode());
  std::remove(file.c_str());
}

}  // namespace
