#pragma once
// The runtime's allocator: every buffer and string that crosses the C API
// comes from ZOL_Malloc and goes back through ZOL_Free.
#include <cstddef>
#include <cstdint>

#include "runtime/base/export.h"

// Called with the size of an allocation that failed; its result is handed
// back by ZOL_CallNoMem.
typedef uint64_t (*ZOL_NoMemCallBack)(uint64_t size);

ZOL_API void* ZOL_Malloc(size_t size);
ZOL_API void ZOL_Free(void* p);
ZOL_API char* ZOL_Strdup(const char* s);
ZOL_API char* ZOL_StrdupEx(const char* p, size_t n);
ZOL_API char16_t* ZOL_WStrdup(const char16_t* w);
ZOL_API char16_t* ZOL_WStrdupEx(const char16_t* w, size_t n);
ZOL_API char* ZOL_DupStringEx(const char* s, size_t n);
ZOL_API char* ZOL_DupString(const char* s);
ZOL_API char16_t* ZOL_DupWStringEx(const char16_t* w, size_t n);
ZOL_API char16_t* ZOL_DupWString(const char16_t* w);
ZOL_API void* ZOL_Realloc2(void* p, size_t n);
ZOL_API void* ZOL_ReallocNoLeak(void* p, size_t n);
ZOL_API void* ZOL_Memcpy(void* dst, const void* src, size_t n);

ZOL_API ZOL_NoMemCallBack ZOL_SetNoMemCallBack(ZOL_NoMemCallBack fn);
ZOL_API bool ZOL_GetNoMem(void);
ZOL_API uint64_t ZOL_CallNoMem(uint64_t size);

ZOL_API int ZOL_CheckMem(void* p, int err, size_t size);
ZOL_API int ZOL_CheckMemSize(void* p, size_t size);

// Kept so that hosts written against the allocator interface link and run.
ZOL_API int ZOL_FreeUnusedMem(void);
ZOL_API void ZOL_AddFreeUnusedMem(void* fn);
ZOL_API void ZOL_RemoveFreeUnusedMem(void* fn);
ZOL_API void ZOL_CleanThreadBuffers(void);
ZOL_API void ZOL_CleanAllBuffers(void);
ZOL_API void ZOL_SetAllocateFlag(int flag);
ZOL_API void ZOL_DumpAllocate(const char* file);
ZOL_API void LogAllocateErrorMsg(const char* msg);
ZOL_API void WriteModuleInfo(void);
ZOL_API void WriteModuleInfo2(void);
ZOL_API void WriteCallStack(void);
ZOL_API int ZOL_Alloc_Clean_Buffers(void);

namespace zol {
// Test seam: the allocation after n more successful ones fails as if memory
// had run out (n < 0: none fails). Returns the count still left of the
// previous setting: -1 when it was reached or none was set.
int64_t FailAllocationAfter(int64_t n);
}  // namespace zol
