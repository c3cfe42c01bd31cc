#pragma once
// Per-extension callbacks through which a host hands script files to an external language.
#include "runtime/base/export.h"

// Called as callback(a, fileName, b); its result is ignored.
typedef int (*TExtLanguageNotify)(void* a, const char* fileName, void* b);

// ext includes its leading dot; compared byte by byte. Always 1.
ZOL_API int ZOL_AddExtLanguageNotify(const char* ext, TExtLanguageNotify callback);
// 1 when ext was registered with exactly this callback and is now removed, else 0.
ZOL_API int ZOL_RemoveExtLanguageNotify(const char* ext, TExtLanguageNotify callback);
// 1 after calling the callback of fileName's extension (from the first dot of the last
// path component to the end), 0 when there is none.
ZOL_API int ZOL_ExtLanguageNotify(void* a, const char* fileName, void* b);
