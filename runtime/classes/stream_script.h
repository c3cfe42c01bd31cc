#pragma once
// The stream classes as the native classes "tmemorystream", "tfilestream" and
// "thandlestream": factories, method handlers and declaration texts for the
// managers of the native-class layer.
//
// A file stream's alias and name pass the file sandbox for the very 16-bit
// mode the stream is opened with: anything but an open with access 0 needs
// write permission. Script rights are masked to 0777 (no set-id or sticky
// bits); without them a created file gets 0666, both less the umask.
#include "runtime/base/export.h"
#include "runtime/classes/native_class.h"

// Null for any argument; else an empty memory stream owned by L.
ZOL_API void* createMemoryStream(ZOL_State* L, TObject* args, int nargs);
// (alias, file name, mode [, rights]); null when refused or not opened.
ZOL_API void* createFileStream(ZOL_State* L, TObject* args, int nargs);
// (descriptor), for a user with the system right; the descriptor stays open
// when the stream goes.
ZOL_API void* createHandleStream(ZOL_State* L, TObject* args, int nargs);

// Method handlers (see ZOL_NativeMethodFn). The memory-stream handler answers
// its own members and hands every other request to Streammethod.
ZOL_API int Streammethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                         int isSet);
ZOL_API int MemoryStreammethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs,
                               TObject* result, int isSet);

ZOL_API TZOLClassInfo TMemoryStreamMethodsInfo;
ZOL_API TZOLClassInfo TFileStreamMethodsInfo;
ZOL_API TZOLClassInfo THandleStreamMethodsInfo;
