/*
 * Ties script values to native objects through a store record and finds the object again. A value
 * counts as native when its manager's free function is freeNativeObject, which also ends the
 * record's life. Lookups try that record first and then ask the host by class name.
 */
#include "runtime/classes/native_class.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> IsCGI{false};
}  // namespace

TSafeClassStore::TSafeClassStore(bool owns_, void* object_, TSafeClassFreeFn free_, _TAny* any_, const char* className_)
    : owns(owns_), object(object_), free(free_), any(any_), className(className_) {
  if (any) ZOL_AnyAddRef(any);
}

TSafeClassStore::~TSafeClassStore() { Release(); }

void TSafeClassStore::Release() {
  if (owns && object && free) {
    void* o = object;
    // Cleared before the callback, so code that reads the record during it finds no object.
    object = nullptr;
    free(state, o);
  }
  if (any) {
    _TAny* a = any;
    any = nullptr;
    ZOL_FreeAny(state, a, ZOL_TANY);
  }
}

void TSafeClassStore::Free(ZOL_State* L) {
  // Must be set before the delete: the destructor's Release hands this state to both free calls.
  state = L;
  delete this;
}

void freeNativeObject(ZOL_State* L, void* data, int) {
  if (data) static_cast<TSafeClassStore*>(data)->Free(L);
}

TSafeClassStore* NativeClassStore(const TObject* value) {
  if (!value || value->tag != ZOL_TANY) return nullptr;
  _TAny* any = ZOL_GetAny(value);
  if (!any || !any->man || any->man->free != &freeNativeObject) return nullptr;
  return static_cast<TSafeClassStore*>(any->data);
}

void* FindNativeObject(ZOL_State* L, TObject* value, const char* kind, const char* const* hostClasses, int count) {
  TSafeClassStore* store = NativeClassStore(value);
  if (store && store->className && std::strstr(store->className, kind)) return store->object;
  if (!L || !L->hook) return nullptr;
  for (int i = 0; i < count; ++i) {
    _TAny* any = reinterpret_cast<_TAny*>(ZOL_FindAnyByName(L, value, hostClasses[i]));
    if (!any) continue;
    // The first host class that answers ends the search, even if its record is null.
    TSafeClassStore* found = static_cast<TSafeClassStore*>(any->data);
    return found ? found->object : nullptr;
  }
  return nullptr;
}

bool ZOL_isStream(ZOL_State* L, TObject* value, TAbsStream** out) {
  static const char* const kHostClasses[] = {"TMemoryStream", "TFileStream", "THandleStream"};
  void* stream = FindNativeObject(L, value, "stream", kHostClasses, 3);
  if (!stream) return false;
  if (out) *out = static_cast<TAbsStream*>(stream);
  return true;
}

void ZOL_SetCGIMode(bool on) { IsCGI.store(on); }
bool ZOL_GetCGIMode(void) { return IsCGI.load(); }
