#pragma once
// CGI and FastCGI: the request side (environment, body, query string, form
// values including multipart/form-data), the response side (a header written
// once per request, then the output), echo routing, and the web manager a host
// may install in place of all of it. FastCGI is used only when the host
// process has already loaded the library; the runtime never loads it.
//
// Request state (body cache, header, written flag) is process-wide and
// unguarded: a CGI or FastCGI process serves one request at a time; the host
// calls ZOL_CGIReset between requests. Echo streams are per thread.
#include <cstdint>
#include <string>

#include "runtime/base/export.h"
#include "runtime/value/lobject.h"

// The web manager: slot order is part of the host interface.
struct TZOLWebMgr {
  const char* (*GetContent)(int* length, void* context);
  const char* (*GetValueByName)(const char* name, void* context);
  void (*SetHeader)(const char* text, void* context);
  const char* (*GetHeader)(void* context);
  int (*OutPut)(ZOL_State* L, const char* data, int length, void* context);
  void (*SetContext)(void* context);
  void* (*GetContext)(void);
};

typedef void (*ZOL_EchoFn)(ZOL_State* L, const char* text, int length, void* context);

// A caller-owned node of the process list.
struct ZOL_ProcessNode {
  ZOL_ProcessNode* next;
  ZOL_ProcessNode* prev;
  void (*fn)(void);
};

ZOL_API bool ZOL_CreateConsole(void);
ZOL_API bool ZOL_ValidConsoleIn(void);
ZOL_API bool ZOL_IsFastCGI(void);
// A host web manager, a non-empty REQUEST_METHOD, or FastCGI.
ZOL_API bool ZOL_IsCGI(void);
// FastCGI's accept; without the library 0 once (one request), then -1.
ZOL_API int ZOL_FastCGIAccept(void);
// In pieces of 512 bytes; the total written up to the first short piece, -1
// on a write error; nothing (0) for length <= 0.
ZOL_API int ZOL_CGIWriteDirect(const void* data, int length);
// Until length bytes, the end of the input or a failed read.
ZOL_API int ZOL_CGIReadDirect(void* buffer, int length);

// Before the runtime start-up: logs, installs nothing and answers null.
ZOL_API TZOLWebMgr* SetWebMgr(TZOLWebMgr* table);
ZOL_API const char* ZOL_CGIWebGetHeader(void* context);
ZOL_API void ZOL_CGIWebSetHeader(const char* text, void* context);
ZOL_API const char* ZolCgiGetHeadString(void);
ZOL_API void ZolCgiSetHeadString(const char* text);
ZOL_API int ZolCgiGetCgiWrited(void);
ZOL_API void ZolCgiSetCgiWrited(int flag);
ZOL_API void ZOL_CGIReset(void);
ZOL_API int ZOL_CGIWebOutPut(ZOL_State* L, const char* data, int length, void* context);
// The environment's own text or null. The request meta-variables (AUTH_TYPE,
// CONTENT_*, PATH_*, REMOTE_* ...) never fall back to HTTP_<name>: a client
// header must not pose as one of them.
ZOL_API const char* ZOL_CGIWebGetValueByName(const char* name, void* context);
// The request body (cached until reset); null, 0 when CONTENT_LENGTH passes
// ZOL_GetMaxStrLen(). Without a body, "&arg" for every process argument from
// the second.
ZOL_API const char* ZOL_CGIWebGetContent(int* length, void* context);
ZOL_API void ZOL_CGIWebSetContext(void* context);
ZOL_API void* ZOL_CGIWebGetContext(void);

// New ZOL_Malloc copies; empty for a missing variable.
ZOL_API char* zolHttpGetEnvVar(const char* name);
ZOL_API char* zolHttpGetRequestMethod(void);
ZOL_API char* zolHttpGetScriptName(void);
ZOL_API char* zolHttpGetPathInfo(void);
ZOL_API char* zolHttpGetPathTranslated(void);
ZOL_API char* zolHttpGetRemoteHost(void);
ZOL_API char* zolHttpGetRemoteAddr(void);
ZOL_API char* zolHttpGetAuthType(void);
ZOL_API char* zolHttpGetRemoteUser(void);
ZOL_API char* zolHttpGetRemoteIdent(void);
ZOL_API char* zolHttpGetHttpAccept(void);
ZOL_API char* zolHttpGetHttpUserAgent(void);
ZOL_API char* zolHttpGetServerName(void);
ZOL_API char* zolHttpGetServerPort(void);
ZOL_API char* zolHttpGetServerProtocol(void);
ZOL_API char* zolHttpGetServerSoftware(void);
ZOL_API char* zolHttpGetGatewayInterface(void);
ZOL_API char* zolHttpGetCookie(void);
// The body itself (not a copy).
ZOL_API const char* zolHttpGetContent(int* length);

bool IsMultiPart(std::string& boundary);
// New ZOL_Malloc text: the query string and the body.
ZOL_API char* zolHttpGetQueryString(void);
// result becomes a table of name -> value for every name=value piece.
ZOL_API void zolHttpGetQueryValues(ZOL_State* L, TObject* result);
// The values of a form field: multipart parts first, else the query string.
// Arrays from ZOL_Realloc (released with ZOL_Free), values and headers from
// ZOL_Malloc; headers are null for query-string values.
ZOL_API char** zolHttpGetQueryValueByNameEx2(ZOL_State* L, const char* name, int** lengths, char*** headers, int* count,
                                             bool firstOnly);
ZOL_API char** zolHttpGetQueryValueByNameEx(ZOL_State* L, const char* name, int** lengths, char*** headers, int* count);
// The first value, or an empty text with length 0 and header null.
ZOL_API char* zolHttpGetQueryValueByName(ZOL_State* L, const char* name, int* length, char** header);
ZOL_API const char* SearchBuf(const char* buffer, int bufferLength, const char* pattern, int patternLength);

ZOL_API void ZOL_SetDebugEcho(ZOL_EchoFn fn);
ZOL_API ZOL_EchoFn ZOL_GetDebugEcho(void);
ZOL_API void ZOL_SetEchoProc(ZOL_EchoFn fn);
ZOL_API void SetEchoProc(ZOL_EchoFn fn);
ZOL_API bool ZOL_isEchoRedirect2(void);
ZOL_API void ZOL_SetEchoStream(void);
ZOL_API bool ZOL_isEchoRedirect(void);
// The collected text (NUL-terminated, freed with ZOL_Free) and its length
// without the NUL; null without an echo stream.
ZOL_API char* ZOL_UnsetEchoStream(int* length);
ZOL_API void ZOL_FreeEchoStream(void);
ZOL_API void ZOL_CGIWrite(ZOL_State* L, const char* text, int length);
ZOL_API void ZOL_CGIWriteString(ZOL_State* L, const char* text);

ZOL_API ZOL_ProcessNode* zolAddProcess(ZOL_ProcessNode* node);
ZOL_API void zolRemoveProcess(ZOL_ProcessNode* node);
ZOL_API void zolProcessMessagesEx(void);
ZOL_API void zolProcessMessages(void);

namespace zol {
// The calling thread's echo stream and echo buffer, released when it ends.
void ReleaseThreadEcho();

// One part of a multipart/form-data body as the form reader sees it.
struct MultipartPart {
  size_t headerStart, headerLength;
  size_t dataStart, dataLength;
};
// The next part after a delimiter ("--" + boundary) found at or after pos;
// pos moves to the following delimiter (or the end). The header block ends at
// the first empty line (CR LF taken first), the value before the line break
// that precedes the next delimiter; a part cut short runs to the end. False
// when no delimiter is left.
bool MultipartNext(const char* body, size_t size, const std::string& delimiter, size_t& pos, MultipartPart& part);
// Whether a part's header block names the field: name="<name>" at its start
// or after a blank, without regard to case.
bool MultipartHeaderNames(const char* header, size_t length, const char* name);
}  // namespace zol
