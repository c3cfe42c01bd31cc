#pragma once
// Records shared by the runtime's native classes, the script classes that a
// hosting script engine reaches through class managers (_TAnyMan).
//
// A native object is a tag-16 value whose _TAny holds a TSafeClassStore:
// the object, the function that destroys it, and a short class name. Every
// manager of these classes has freeNativeObject as its free function; that
// identity is what marks a value as one of them.
//
// Manager fields as these classes fill them: create (L, TObject* args, int
// nargs) -> data or null; free = freeNativeObject; dispatch = the operator
// handler (string lists only); fourth = the method handler; user = the
// class-information record.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"

class TAbsStream;

// Runs a method or reads a property (isSet 0; the answer goes into result) or
// writes a property (isSet non-zero; result holds the new value). args is an
// array of nargs value pointers. Non-zero when carried out; 0 for an unknown
// name, unfitting arguments or a failed operation. Names are compared without
// regard to case.
typedef int (*ZOL_NativeMethodFn)(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs,
                                  TObject* result, int isSet);

// The script-syntax declaration of a class; the second word is always zero.
struct TZOLClassInfo {
  const char* text;
  uintptr_t reserved;
};

typedef void (*TSafeClassFreeFn)(ZOL_State* L, void* object);

// The data of a native object's _TAny. The factories create it with new.
class TSafeClassStore {
 public:
  // Holds one reference to any when given.
  TSafeClassStore(bool owns, void* object, TSafeClassFreeFn free, _TAny* any, const char* className);
  ~TSafeClassStore();
  TSafeClassStore(const TSafeClassStore&) = delete;
  TSafeClassStore& operator=(const TSafeClassStore&) = delete;

  // Destroys the owned object and releases any with L, then deletes the record.
  void Free(ZOL_State* L);

  bool owns;
  void* object;
  TSafeClassFreeFn free;
  ZOL_State* state = nullptr;  // the state of the last release
  _TAny* any;
  const char* className;

 private:
  void Release();
};

// The free function of every native-class manager: TSafeClassStore::Free.
ZOL_API void freeNativeObject(ZOL_State* L, void* data, int tag);

// The record behind a native-object value, or null.
TSafeClassStore* NativeClassStore(const TObject* value);

// The object behind a value: a native object whose class name contains kind,
// else the first non-null answer of the host (operation 12) for the given
// class names. Null when neither finds one.
void* FindNativeObject(ZOL_State* L, TObject* value, const char* kind, const char* const* hostClasses, int count);

// True, with the stream in *out, when the value stands for a stream object.
ZOL_API bool ZOL_isStream(ZOL_State* L, TObject* value, TAbsStream** out);

// Session-storage mode: false keeps sessions in memory, true in files.
ZOL_API void ZOL_SetCGIMode(bool on);
ZOL_API bool ZOL_GetCGIMode(void);
