/*
 * Makes the runtime's native classes known to a hosting script engine and prepares session
 * storage, in separate steps. Loading the module touches the session objects and queues
 * ZOL_NativeClass, which later names the session-manager file and takes the storage mode from it.
 * ZOL_InitZOLNativeClass builds one manager for each class row, publishes the two INI managers and
 * hands the whole set to the sink.
 */
#include "runtime/classes/native_registration.h"

#include "runtime/classes/inifile_capi.h"
#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/inifile_script.h"
#include "runtime/classes/native_class.h"
#include "runtime/classes/session.h"
#include "runtime/classes/stream_script.h"
#include "runtime/classes/stringlist_script.h"
#include "runtime/services/configdirs.h"
#include "runtime/services/startup.h"
#include "runtime/text/number_parse.h"

// Null until ZOL_InitZOLNativeClass has stored the managers, so a reader must allow for null.
std::atomic<_TAnyMan*> IniFileMan{nullptr};
std::atomic<_TAnyMan*> MemIniFileMan{nullptr};
void (*RegisterNativeClassSink)(const char* name, _TAnyMan* man) = &ZOL_RegisterAnyMan;

namespace {

struct NativeClassRow {
  const char* name;
  void* create;
  void* method;
  ZOL_AnyDispatchFn op;
  TZOLClassInfo* info;
};

_TAnyMan* Manager(const NativeClassRow& row) {
  // Every row gets freeNativeObject: NativeClassStore recognises a native value by that pointer,
  // so with another function here FindNativeObject would miss the object's record.
  return ZOL_NewAnyMan(row.name, reinterpret_cast<ZOL_AnyCreateFn>(row.create), &freeNativeObject, row.method, row.op,
                       row.info);
}

// The registration, run by the constructor of the one static instance.
class InitZOLNativeClass {
 public:
  InitZOLNativeClass() {
    const NativeClassRow rows[] = {
        {"tmemorystream", reinterpret_cast<void*>(&createMemoryStream), reinterpret_cast<void*>(&MemoryStreammethod),
         nullptr, &TMemoryStreamMethodsInfo},
        {"tfilestream", reinterpret_cast<void*>(&createFileStream), reinterpret_cast<void*>(&Streammethod), nullptr,
         &TFileStreamMethodsInfo},
        {"thandlestream", reinterpret_cast<void*>(&createHandleStream), reinterpret_cast<void*>(&Streammethod), nullptr,
         &THandleStreamMethodsInfo},
        {"tinifile", reinterpret_cast<void*>(&createIniFile), reinterpret_cast<void*>(&TIniFilemethod), nullptr,
         &TIniFileMethodsInfo},
        {"tmeminifile", reinterpret_cast<void*>(&createMemIniFile), reinterpret_cast<void*>(&TMemIniFilemethod),
         nullptr, &TMemIniFileMethodsInfo},
        {"tstringlist", reinterpret_cast<void*>(&createTStringList), reinterpret_cast<void*>(&TStringListmethod),
         &TStringListOperator, &TStringListMethodsInfo},
        {"thashedstringlist", reinterpret_cast<void*>(&createTStringList), reinterpret_cast<void*>(&TStringListmethod),
         &TStringListOperator, &TStringListMethodsInfo},
    };
    static_assert(sizeof rows / sizeof rows[0] == kClasses, "one manager per row");
    for (size_t i = 0; i < kClasses; ++i) managers_[i] = Manager(rows[i]);
    // Stored before the first registration, so a sink that looks at them finds both set.
    IniFileMan.store(managers_[kIniFile]);
    MemIniFileMan.store(managers_[kIniFile + 1]);
    for (size_t i = 0; i < kClasses; ++i) RegisterNativeClassSink(rows[i].name, managers_[i]);
  }

 private:
  static constexpr size_t kClasses = 7;
  // Counts rows from 0. The static_assert guards the number of rows, not their order, so moving
  // the INI rows means changing this too.
  static constexpr size_t kIniFile = 3;  // the row of "tinifile", "tmeminifile" after it
  _TAnyMan* managers_[kClasses];         // never freed: the host may hold them until exit
};

}  // namespace

// The language runs the local static's constructor once, and concurrent first callers wait for it.
void ZOL_InitZOLNativeClass(void) { static InitZOLNativeClass once; }

bool SessionStorageMode(const std::string& text) { return !text.empty() && Vq_strtobooldef(text.c_str(), false); }

void ZOL_NativeClass(void) {
  // If the initialiser throws, the static stays unset and the next call runs it again.
  static const bool once = [] {
    TIniFile& ini = SessionManIni();
    // Set before the ReadString below, so that the mode comes from the named file.
    ini.FileName = std::string(Vq_GetUserConfigHome(2)) + "VqSessionMan.INI";
    ZOL_SetCGIMode(SessionStorageMode(ini.ReadString("System Section", "CGIMode", "")));
    return true;
  }();
  (void)once;
}

namespace {
// At load: the manager file without a name, the initialiser queued for the
// host's start-up, and the session manager in memory mode.
struct LoadTimeObjects {
  LoadTimeObjects() {
    SessionManIni();
    ZOL_InitAttach(&ZOL_NativeClass);
    SessionFileLock();
    ZOLSessionMan();
  }
} loadTimeObjects;
}  // namespace
