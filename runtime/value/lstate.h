#pragma once
// Interpreter states: their interned strings, locks, list of live tables and
// the allocator that charges them.
#include <cstddef>
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

ZOL_API uint64_t zolp_error(ZOL_State* L, const char* message);
ZOL_API int ZOL_SInit(ZOL_State* L);
ZOL_API void ZOL_SFreeAll(ZOL_State* L);
ZOL_API TInternString* ZOL_SGetLstr(ZOL_State* L, const char* s, size_t len, uint32_t* outHash);
ZOL_API TInternString* ZOL_SNewLstr(ZOL_State* L, const char* s, size_t len);
namespace zol {
// ZOL_SNewLstr that adds to *steps the bucket-chain entries it passed, an entry whose bytes
// had to be compared weighing one more per 16 bytes.
TInternString* SNewLstrCounted(ZOL_State* L, const char* s, size_t len, uint64_t* steps);
}  // namespace zol
ZOL_API TInternString* ZOL_SNew(ZOL_State* L, const char* s);
ZOL_API void ZOL_SFree(ZOL_State* L, TInternString* s);
ZOL_API void ZOL_SResize(ZOL_State* L, ZOL_StringTable* tb, int32_t n);
ZOL_API void ZOL_SetLockForL(ZOL_State* L);
ZOL_API void ZOL_AddHashToL(ZOL_State* L, Hash* h);
ZOL_API ZOL_State* ZOL_GetGlobalL(void);
// The state's allocator: new blocks are zero-filled; failure throws int 1.
ZOL_API void* ZOL_Realloc(ZOL_State* L, void* p, size_t n);
// Whether the state's host allows want more bytes; report tells the host when not.
ZOL_API int ZOL_CheckMoreMem(ZOL_State* L, uint64_t want, bool report);

namespace zol {
// Hash of the interned-string table.
uint32_t StringHash(const char* s, size_t len);

enum LGuardState { lgsRead = 0, lgsWrite = 1, lgsMutex = 2 };

// Takes the state's read lock, write lock or mutex for a scope; does nothing
// on a state without locks.
class TGuardForL {
 public:
  TGuardForL(ZOL_State* L, LGuardState mode);
  ~TGuardForL();
  TGuardForL(const TGuardForL&) = delete;
  TGuardForL& operator=(const TGuardForL&) = delete;

 private:
  ZOL_State* L_;
  int taken_;  // -1 nothing, else the mode taken
};
}  // namespace zol
