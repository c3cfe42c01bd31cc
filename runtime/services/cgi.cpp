/*
 * Serves script output and request input over plain CGI or FastCGI. Getters and output go through
 * a table of callbacks, by default the functions here that use the environment and the standard
 * streams; SetWebMgr swaps it for a host's own. Written text goes first to a per-thread capture
 * stream, else to an installed echo procedure, else to the table. The header text, the cached body
 * and the written flag are shared by the whole process, so ZOL_CGIReset has to run between two
 * requests. Query and form readers build on the same getters and hand out copies that the caller
 * frees.
 */
#include "runtime/services/cgi.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/base/alloc.h"
#include "runtime/base/failurelog.h"
#include "runtime/services/files.h"
#include "runtime/services/process.h"
#include "runtime/services/process_args.h"
#include "runtime/services/rights.h"
#include "runtime/services/startup.h"
#include "runtime/text/number_parse.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"

namespace {

// The library's stream record: its stdio stream and its own stream.
struct FcgiFile {
  // The two pointers also give the record its size, which indexing the library's array relies on:
  // element 1, the output, lies two pointers after element 0.
  void* stdio;
  void* fcgx;
};

struct Fcgi {
  void* handle = nullptr;
  int (*accept)() = nullptr;
  FcgiFile* streams = nullptr;  // standard input, output, error
  size_t (*fread)(void*, size_t, size_t, FcgiFile*) = nullptr;
  size_t (*fwrite)(const void*, size_t, size_t, FcgiFile*) = nullptr;
  int (*isCGI)() = nullptr;
  int (*fseek)(FcgiFile*, long, int) = nullptr;
  void* ftell = nullptr;
  void* libInit = nullptr;
};

// Looked up once at load; only a library the host already loaded is used.
const Fcgi& FastCGI() {
  // RTLD_NOLOAD yields a handle only for a library already in the process. The result, found or
  // not, is kept for good, so a library loaded later goes unnoticed. Each symbol may be null on
  // its own, and users test the ones they call.
  static const Fcgi fcgi = [] {
    Fcgi f;
    f.handle = dlopen("libfcgi.so", RTLD_NOW | RTLD_NOLOAD);
    if (!f.handle) f.handle = dlopen("libfcgi.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!f.handle) return f;
    f.accept = reinterpret_cast<int (*)()>(dlsym(f.handle, "FCGI_Accept"));
    f.streams = static_cast<FcgiFile*>(dlsym(f.handle, "_fcgi_sF"));
    f.fread = reinterpret_cast<size_t (*)(void*, size_t, size_t, FcgiFile*)>(dlsym(f.handle, "FCGI_fread"));
    f.fwrite = reinterpret_cast<size_t (*)(const void*, size_t, size_t, FcgiFile*)>(dlsym(f.handle, "FCGI_fwrite"));
    f.isCGI = reinterpret_cast<int (*)()>(dlsym(f.handle, "FCGX_IsCGI"));
    f.fseek = reinterpret_cast<int (*)(FcgiFile*, long, int)>(dlsym(f.handle, "FCGI_fseek"));
    f.ftell = dlsym(f.handle, "FCGI_ftell");
    f.libInit = dlsym(f.handle, "OS_LibInit");
    return f;
  }();
  return fcgi;
}

const char kDefaultHeader[] = "Content-type: text/html\r\n\r\n";

// Lets ZOL_FastCGIAccept answer 0 once when there is no library: the first exchange returns this 0
// and leaves -1 for later calls.
std::atomic<int> gFastCGIOK{0};
std::string& HttpHeadString() {
  // Allocated and never deleted, so the text still exists when destructors of other static objects
  // run at exit.
  static auto* s = new std::string(kDefaultHeader);
  return *s;
}
std::string& HttpContents() {
  static auto* s = new std::string;
  return *s;
}
// Nonzero once the header has gone out; ZOL_CGIWebOutPut then sends body data only.
int gCGIWrited = 0;

TZOLWebMgr gCGIWebMgr = {&ZOL_CGIWebGetContent, &ZOL_CGIWebGetValueByName, &ZOL_CGIWebSetHeader, &ZOL_CGIWebGetHeader,
                         &ZOL_CGIWebOutPut,     &ZOL_CGIWebSetContext,     &ZOL_CGIWebGetContext};
std::atomic<TZOLWebMgr*> gWebMgr{&gCGIWebMgr};

TZOLWebMgr& Mgr() { return *gWebMgr.load(); }
void* Context() { return Mgr().GetContext ? Mgr().GetContext() : nullptr; }

std::atomic<ZOL_EchoFn> gDebugEcho{nullptr};
std::atomic<ZOL_EchoFn> gEchoProc{nullptr};
// The capture stream: while it is set, ZOL_CGIWrite puts text here and calls neither the debug
// echo nor the echo procedure nor the table.
thread_local TStream* tlEchoStream = nullptr;
// Text gathered for the echo procedure until a write with null text delivers it.
thread_local TStream* tlEchoBuffer = nullptr;

ZOL_ProcessNode* gRootProcess = nullptr;

bool InFastCGIMode() { return ZOL_IsFastCGI(); }

const bool gLoaded = [] {
  FastCGI();
  return true;
}();

// Request meta-variables that only the server sets.
bool IsMetaVariable(const char* name) {
  // Names compared whole, while those in families count as prefixes, so "REMOTE_" covers
  // REMOTE_USER and REMOTE_ADDR. Both comparisons ignore case.
  static const char* const exact[] = {"AUTH_TYPE", "GATEWAY_INTERFACE", "QUERY_STRING", "REQUEST_METHOD",
                                      "SCRIPT_NAME"};
  static const char* const families[] = {"CONTENT_", "PATH_", "REMOTE_", "SERVER_"};
  for (const char* e : exact)
    if (strcasecmp(name, e) == 0) return true;
  for (const char* f : families)
    if (strncasecmp(name, f, strlen(f)) == 0) return true;
  return false;
}

// Turns null into "", so the getters answer an unset variable with an empty string that the caller
// frees like any other.
char* Dup(const char* s) { return ZOL_DupString(s ? s : ""); }

// Returns the length of the line break at p: 2 for CR LF, 1 for a lone CR or LF, 0 for anything
// else or at the end. The test against end keeps a CR in the last byte from reading past the
// buffer.
size_t LineBreak(const char* p, const char* end) {
  if (p >= end) return 0;
  if (*p == '\r') return (p + 1 < end && p[1] == '\n') ? 2 : 1;
  return *p == '\n' ? 1 : 0;
}

// Makes room for one element more than count; the caller fills that slot and then raises its
// count.
template <typename T>
T* Grow(ZOL_State* L, T* array, int count) {
  return static_cast<T*>(ZOL_Realloc(L, array, sizeof(T) * static_cast<size_t>(count + 1)));
}

}  // namespace

bool ZOL_CreateConsole(void) { return false; }
bool ZOL_ValidConsoleIn(void) { return true; }

// A library in the process is not enough: it must also report that this is not a plain CGI run.
bool ZOL_IsFastCGI(void) {
  const Fcgi& f = FastCGI();
  return f.handle && ZOL_IsConsole() && f.isCGI && f.isCGI() == 0;
}

bool ZOL_IsCGI(void) {
  // An installed host table means web mode by itself, whatever the environment says.
  if (gWebMgr.load() != &gCGIWebMgr) return true;
  const char* m = getenv("REQUEST_METHOD");
  if (m && *m && ZOL_IsConsole()) return true;
  return ZOL_IsFastCGI();
}

int ZOL_FastCGIAccept(void) {
  const Fcgi& f = FastCGI();
  if (f.accept) return f.accept();
  // Without the library an accept loop runs once: the first call returns 0, each later one -1.
  return gFastCGIOK.exchange(-1);
}

int ZOL_CGIWriteDirect(const void* data, int length) {
  if (length <= 0 || !data) return 0;
  const bool fcgi = InFastCGIMode();
  const Fcgi& f = FastCGI();
  if (fcgi && (!f.fwrite || !f.streams)) return -1;
  const char* p = static_cast<const char*>(data);
  int total = 0;
  while (total < length) {
    // Data goes out in pieces of at most 512 bytes: 1200 bytes make 512, 512 and 176. A short
    // piece ends the loop and the count so far is returned, but a negative result gives -1 even
    // when earlier pieces went out.
    int piece = length - total < 512 ? length - total : 512;
    int wrote;
    if (fcgi)
      wrote = static_cast<int>(f.fwrite(p + total, 1, static_cast<size_t>(piece), &f.streams[1]));
    else
      wrote = ZOL_FileWrite(1, p + total, piece);
    if (wrote < 0) return -1;
    total += wrote;
    if (wrote < piece) break;
  }
  return total;
}

int ZOL_CGIReadDirect(void* buffer, int length) {
  if (!buffer || length <= 0) return 0;
  char* p = static_cast<char*>(buffer);
  const Fcgi& f = FastCGI();
  const bool fcgi = InFastCGIMode() && f.fread && f.streams;
  int total = 0;
  // One read may bring less than was asked, so reading goes on until length is reached, input ends
  // or an error occurs. Errors are not reported apart: the caller sees just the bytes that
  // arrived, 0 at worst.
  while (total < length) {
    ssize_t got;
    if (fcgi) {
      got = static_cast<ssize_t>(f.fread(p + total, 1, static_cast<size_t>(length - total), &f.streams[0]));
    } else {
      got = read(0, p + total, static_cast<size_t>(length - total));
      if (got < 0 && errno == EINTR) continue;
    }
    if (got <= 0) break;
    total += static_cast<int>(got);
  }
  return total;
}

// Returns the table replaced, so a caller can put it back later; null restores the built-in one.
// Only the pointer is stored, so the table must live as long as it is installed. Before start-up
// nothing changes and the answer is null.
TZOLWebMgr* SetWebMgr(TZOLWebMgr* table) {
  if (!zol::StartupDone()) {
    WriteToLog("SetWebMgr called before the runtime start-up; ignored\r\n");
    return nullptr;
  }
  return gWebMgr.exchange(table ? table : &gCGIWebMgr);
}

const char* ZOL_CGIWebGetHeader(void*) { return HttpHeadString().c_str(); }
void ZOL_CGIWebSetHeader(const char* text, void*) { HttpHeadString() = text ? text : ""; }
const char* ZolCgiGetHeadString(void) { return Mgr().GetHeader(Context()); }
void ZolCgiSetHeadString(const char* text) { Mgr().SetHeader(text, Context()); }
int ZolCgiGetCgiWrited(void) { return gCGIWrited; }
void ZolCgiSetCgiWrited(int flag) { gCGIWrited = flag; }

void ZOL_CGIReset(void) {
  // Swapping with a new string gives the memory back, which clearing need not do. The empty body
  // also makes the next ZOL_CGIWebGetContent read input again instead of returning the previous
  // request's.
  std::string().swap(HttpContents());
  gCGIWrited = 0;
  HttpHeadString() = kDefaultHeader;
}

int ZOL_CGIWebOutPut(ZOL_State*, const char* data, int length, void*) {
  int result = ZOL_IsCGI() ? 1 : 0;
  // The header precedes the first output, even an empty one, and only in web mode. The result is
  // that of the last write: with the default header of 27 bytes, a first call with "hi" returns 2,
  // while one without data returns 27.
  if (!gCGIWrited && result) {
    const std::string& head = HttpHeadString();
    if (!head.empty()) result = ZOL_CGIWriteDirect(head.data(), static_cast<int>(head.size()));
    gCGIWrited = 1;
  }
  if (length > 0 && data) result = ZOL_CGIWriteDirect(data, length);
  return result;
}

const char* ZOL_CGIWebGetValueByName(const char* name, void*) {
  if (!name || !*name) return nullptr;
  if (const char* v = getenv(name)) return v;
  // Each form of a name falls back to the other: HTTP_COOKIE is also tried as COOKIE, and HOST as
  // HTTP_HOST. The pointer belongs to the environment and is not to be freed.
  if (strncmp(name, "HTTP_", 5) == 0) return getenv(name + 5);
  // Request headers arrive under HTTP_ names, so without this stop a Remote-User header would
  // answer for a REMOTE_USER that the server left unset.
  if (IsMetaVariable(name)) return nullptr;
  std::string http = std::string("HTTP_") + name;
  return getenv(http.c_str());
}

const char* ZOL_CGIWebGetContent(int* length, void* context) {
  int dummy;
  int& len = length ? *length : dummy;
  std::string& body = HttpContents();
  // A body once read is returned again, since standard input cannot in general be read twice. The
  // pointer leads into the shared string and holds until ZOL_CGIReset.
  if (!body.empty()) {
    len = static_cast<int>(body.size());
    return body.c_str();
  }
  const char* cl = ZOL_CGIWebGetValueByName("CONTENT_LENGTH", context);
  int64_t want = Vq_strtoint64def(cl ? cl : "", 0);
  if (want > 0) {
    if (want > ZOL_GetMaxStrLen()) {
      char line[96];
      snprintf(line, sizeof line, "CGI request body of %lld bytes refused\r\n", static_cast<long long>(want));
      WriteToLog(line);
      len = 0;
      return nullptr;
    }
    // Starts from the beginning where the input is a file; on a pipe the seek fails, and the
    // ignored result does no harm.
    const Fcgi& f = FastCGI();
    if (InFastCGIMode() && f.fseek && f.streams)
      f.fseek(&f.streams[0], 0, SEEK_SET);
    else
      lseek(0, 0, SEEK_SET);
    // Grows with what arrives: the announced length is not trusted.
    const int64_t chunk = 1 << 16;
    // An announced 100000 bytes are read as 65536 and then 34464. The string is cut back to what
    // really came after each piece, and a short piece ends the loop, so the length returned may be
    // below the announced one.
    while (static_cast<int64_t>(body.size()) < want) {
      int piece = static_cast<int>(std::min<int64_t>(chunk, want - static_cast<int64_t>(body.size())));
      size_t at = body.size();
      body.resize(at + static_cast<size_t>(piece));
      int got = ZOL_CGIReadDirect(&body[at], piece);
      body.resize(at + static_cast<size_t>(got > 0 ? got : 0));
      if (got < piece) break;
    }
    len = static_cast<int>(body.size());
    return body.c_str();
  }
  int count = ParamCount();
  if (count < 2) {
    len = 0;
    return nullptr;
  }
  // With no announced body, the parameters from the second on stand in for one: a=1 and b=2 become
  // "&a=1&b=2". ForEachPair passes over the empty piece before the first '&'.
  for (int i = 2; i <= count; ++i) {
    body += '&';
    body += ParamStr(i);
  }
  len = static_cast<int>(body.size());
  return body.c_str();
}

void ZOL_CGIWebSetContext(void*) {}
void* ZOL_CGIWebGetContext(void) { return nullptr; }

char* zolHttpGetEnvVar(const char* name) {
  if (!name) return Dup(nullptr);
  const char* v = Mgr().GetValueByName(name, Context());
  // An empty PATH_INFO counts as missing too, and SCRIPT_NAME answers instead.
  if ((!v || !*v) && strcasecmp(name, "PATH_INFO") == 0) v = Mgr().GetValueByName("SCRIPT_NAME", Context());
  return Dup(v);
}

char* zolHttpGetRequestMethod(void) { return zolHttpGetEnvVar("REQUEST_METHOD"); }
char* zolHttpGetScriptName(void) { return zolHttpGetEnvVar("SCRIPT_NAME"); }
char* zolHttpGetPathInfo(void) { return zolHttpGetEnvVar("PATH_INFO"); }
char* zolHttpGetPathTranslated(void) { return zolHttpGetEnvVar("PATH_TRANSLATED"); }
char* zolHttpGetRemoteHost(void) { return zolHttpGetEnvVar("REMOTE_HOST"); }
char* zolHttpGetRemoteAddr(void) { return zolHttpGetEnvVar("REMOTE_ADDR"); }
char* zolHttpGetAuthType(void) { return zolHttpGetEnvVar("AUTH_TYPE"); }
char* zolHttpGetRemoteUser(void) { return zolHttpGetEnvVar("REMOTE_USER"); }
char* zolHttpGetRemoteIdent(void) { return zolHttpGetEnvVar("REMOTE_IDENT"); }
char* zolHttpGetHttpAccept(void) { return zolHttpGetEnvVar("HTTP_ACCEPT"); }
char* zolHttpGetHttpUserAgent(void) { return zolHttpGetEnvVar("HTTP_USER_AGENT"); }
char* zolHttpGetServerName(void) { return zolHttpGetEnvVar("SERVER_NAME"); }
char* zolHttpGetServerPort(void) { return zolHttpGetEnvVar("SERVER_PORT"); }
char* zolHttpGetServerProtocol(void) { return zolHttpGetEnvVar("SERVER_PROTOCOL"); }
char* zolHttpGetServerSoftware(void) { return zolHttpGetEnvVar("SERVER_SOFTWARE"); }
char* zolHttpGetGatewayInterface(void) { return zolHttpGetEnvVar("GATEWAY_INTERFACE"); }
char* zolHttpGetCookie(void) { return zolHttpGetEnvVar("HTTP_COOKIE"); }

const char* zolHttpGetContent(int* length) {
  int dummy = 0;
  return Mgr().GetContent(length ? length : &dummy, Context());
}

bool IsMultiPart(std::string& boundary) {
  boundary.clear();
  const char* type = Mgr().GetValueByName("CONTENT_TYPE", Context());
  // The 19 here and the 9 below are the lengths of the literals compared. For
  // "multipart/form-data; boundary=xy" the boundary is "xy"; on false it is left empty.
  if (!type || strncmp(type, "multipart/form-data", 19) != 0) return false;
  const char* b = strstr(type, "boundary=");
  b = b ? b + 9 : type;
  size_t n = strlen(b);
  if (const char* crlf = strstr(b, "\r\n"))
    n = static_cast<size_t>(crlf - b);
  else if (const char* lf = strchr(b, '\n'))
    n = static_cast<size_t>(lf - b);
  boundary.assign(b, n);
  return true;
}

// Joins the URL's query and the body, so "a=1" with a body "b=2" gives "a=1&b=2". A multipart body
// is left out, as it is not made of name=value pieces; zolHttpGetQueryValueByNameEx2 searches it
// separately. The caller frees the result with ZOL_Free.
char* zolHttpGetQueryString(void) {
  const char* q = Mgr().GetValueByName("QUERY_STRING", Context());
  std::string boundary;
  const bool multipart = IsMultiPart(boundary);
  if (!q || !*q) {
    if (multipart) return Dup("");
    int len = 0;
    const char* body = zolHttpGetContent(&len);
    return body && len > 0 ? ZOL_DupStringEx(body, static_cast<size_t>(len)) : Dup("");
  }
  if (multipart) return Dup(q);
  int len = 0;
  const char* body = zolHttpGetContent(&len);
  std::string all(q);
  if (body && len > 0) {
    all += '&';
    all.append(body, static_cast<size_t>(len));
  }
  return ZOL_DupStringEx(all.data(), all.size());
}

namespace {
// Calls fn(name, nameLength, value, valueLength) for each name=value piece.
template <typename Fn>
void ForEachPair(const char* text, Fn fn) {
  const char* p = text;
  while (*p) {
    const char* amp = strchr(p, '&');
    const char* end = amp ? amp : p + strlen(p);
    // The search stops at the piece's end, so a piece without '=' is skipped rather than borrowing
    // the next one's. "a=1&b&c=x=y" yields a with "1" and c with "x=y". Nothing is unescaped, and
    // fn ends the walk by returning false.
    const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
    if (eq && !fn(p, static_cast<size_t>(eq - p), eq + 1, static_cast<size_t>(end - eq - 1))) return;
    if (!amp) return;
    p = amp + 1;
  }
}
}  // namespace

void zolHttpGetQueryValues(ZOL_State* L, TObject* result) {
  if (!result) return;
  ZOL_SetType(L, result, ZOL_THASH);
  std::unique_ptr<char, void (*)(void*)> q(zolHttpGetQueryString(), &ZOL_Free);
  ForEachPair(q.get(), [&](const char* name, size_t nameLength, const char* value, size_t valueLength) {
    TObject* slot = ZOL_HashSetItemSZStringEx(L, result, name, nameLength);
    if (slot) ZOL_SetStringEx(L, slot, value, valueLength);
    return true;
  });
}

namespace zol {

bool MultipartHeaderNames(const char* header, size_t length, const char* name) {
  std::string attr = std::string("name=\"") + name + "\"";
  if (attr.size() > length) return false;
  for (size_t i = 0; i + attr.size() <= length; ++i) {
    // The space or start required before the match keeps filename="a" from passing for name="a".
    // Case is ignored in the whole text, the field's name included.
    if ((i == 0 || header[i - 1] == ' ') && strncasecmp(header + i, attr.c_str(), attr.size()) == 0) return true;
  }
  return false;
}

// Steps through a multipart body, one part a call, with pos carrying the place between calls;
// offsets in part count from body. With delimiter "--b", the body "--b\r\nH\r\n\r\nxy\r\n--b--"
// gives a header at 5 of length 1, data at 10 of length 2, and pos 14. The closing "--b--" then
// comes out as a last part with "--" for a header and no data.
bool MultipartNext(const char* body, size_t size, const std::string& delimiter, size_t& pos, MultipartPart& part) {
  if (!body || pos >= size) return false;
  const char* d =
      SearchBuf(body + pos, static_cast<int>(size - pos), delimiter.data(), static_cast<int>(delimiter.size()));
  if (!d) {
    pos = size;
    return false;
  }
  const char* end = body + size;
  const char* p = d + delimiter.size();
  p += LineBreak(p, end);
  part.headerStart = static_cast<size_t>(p - body);
  const char* data = end;
  const char* headerEnd = end;
  // A line break right here means the part has no header lines, and its data follows at once.
  if (size_t first = LineBreak(p, end)) {
    headerEnd = p;
    data = p + first;
  } else {
    for (const char* s = p; s < end; ++s) {
      size_t a = LineBreak(s, end);
      if (!a) continue;
      // Two line breaks in a row end the header, in any mix of CR LF, CR and LF. If none are
      // found, the rest of the body counts as header and the data is empty.
      if (size_t b = LineBreak(s + a, end)) {
        headerEnd = s;
        data = s + a + b;
        break;
      }
      s += a - 1;
    }
  }
  part.headerLength = static_cast<size_t>(headerEnd - p);
  part.dataStart = static_cast<size_t>(data - body);
  const char* next =
      data < end ? SearchBuf(data, static_cast<int>(end - data), delimiter.data(), static_cast<int>(delimiter.size()))
                 : nullptr;
  const char* valueEnd = next ? next : end;
  if (next) {
    // The line break before a delimiter belongs to the delimiter, so one is taken off the value
    // and any earlier ones stay.
    if (valueEnd - data >= 2 && valueEnd[-2] == '\r' && valueEnd[-1] == '\n')
      valueEnd -= 2;
    else if (valueEnd > data && (valueEnd[-1] == '\n' || valueEnd[-1] == '\r'))
      valueEnd -= 1;
  }
  part.dataLength = static_cast<size_t>(valueEnd - data);
  // Left on the next delimiter, not after it, because the next call searches for its own opening
  // delimiter.
  pos = next ? static_cast<size_t>(next - body) : size;
  return true;
}

}  // namespace zol

char** zolHttpGetQueryValueByNameEx2(ZOL_State* L, const char* name, int** lengths, char*** headers, int* count,
                                     bool firstOnly) {
  int n = 0;
  char** values = nullptr;
  int* lens = nullptr;
  char** heads = nullptr;
  // Outputs are cleared before the first return, so even a null name leaves them defined.
  if (count) *count = 0;
  if (lengths) *lengths = nullptr;
  if (headers) *headers = nullptr;
  if (!name) return nullptr;
  auto add = [&](const char* value, size_t valueLength, const char* header, size_t headerLength, bool hasHeader) {
    // The three arrays grow together, so index i means the same match in each. Lengths are kept
    // because a part's data may hold zero bytes, and a header is null for a match from the query
    // string.
    values = Grow(L, values, n);
    lens = Grow(L, lens, n);
    heads = Grow(L, heads, n);
    values[n] = ZOL_DupStringEx(value, valueLength);
    lens[n] = static_cast<int>(valueLength);
    heads[n] = hasHeader ? ZOL_DupStringEx(header, headerLength) : nullptr;
    ++n;
  };
  std::string boundary;
  if (IsMultiPart(boundary)) {
    int size = 0;
    const char* body = zolHttpGetContent(&size);
    const std::string delimiter = "--" + boundary;
    size_t pos = 0;
    zol::MultipartPart part;
    while (body && size > 0 && zol::MultipartNext(body, static_cast<size_t>(size), delimiter, pos, part)) {
      if (!zol::MultipartHeaderNames(body + part.headerStart, part.headerLength, name)) continue;
      add(body + part.dataStart, part.dataLength, body + part.headerStart, part.headerLength, true);
      if (firstOnly) break;
    }
  }
  // The query string is searched only when the multipart body gave no match, so results never mix
  // the two sources.
  if (n == 0) {
    std::unique_ptr<char, void (*)(void*)> q(zolHttpGetQueryString(), &ZOL_Free);
    ForEachPair(q.get(), [&](const char* key, size_t keyLength, const char* value, size_t valueLength) {
      // The key is not zero-terminated, so lengths are compared first; this also keeps "id" from
      // matching "idx". Returning true moves on to the next pair.
      if (keyLength != strlen(name) || strncasecmp(key, name, keyLength) != 0) return true;
      add(value, valueLength, nullptr, 0, false);
      return !firstOnly;
    });
  }
  if (count) *count = n;
  // The caller owns the returned array, its strings and each array it asked for; those it did not
  // ask for are freed here.
  if (lengths)
    *lengths = lens;
  else
    ZOL_Free(lens);
  if (headers) {
    *headers = heads;
  } else {
    for (int i = 0; i < n; ++i) ZOL_Free(heads[i]);
    ZOL_Free(heads);
  }
  return values;
}

char** zolHttpGetQueryValueByNameEx(ZOL_State* L, const char* name, int** lengths, char*** headers, int* count) {
  return zolHttpGetQueryValueByNameEx2(L, name, lengths, headers, count, false);
}

char* zolHttpGetQueryValueByName(ZOL_State* L, const char* name, int* length, char** header) {
  int* lens = nullptr;
  char** heads = nullptr;
  int count = 0;
  char** values = zolHttpGetQueryValueByNameEx2(L, name, &lens, &heads, &count, true);
  char* value;
  if (count > 0) {
    // The first strings pass to the caller, so only the arrays around them are freed at the end.
    // No match gives a new empty string with length 0.
    value = values[0];
    if (length) *length = lens[0];
    if (header)
      *header = heads[0];
    else
      ZOL_Free(heads[0]);
  } else {
    value = Dup("");
    if (length) *length = 0;
    if (header) *header = nullptr;
  }
  ZOL_Free(values);
  ZOL_Free(lens);
  ZOL_Free(heads);
  return value;
}

const char* SearchBuf(const char* buffer, int bufferLength, const char* pattern, int patternLength) {
  // An empty pattern is let through and matches at the start of the buffer; an empty buffer
  // matches nothing.
  if (!buffer || !pattern || bufferLength <= 0 || patternLength < 0 || patternLength > bufferLength) return nullptr;
  return static_cast<const char*>(
      memmem(buffer, static_cast<size_t>(bufferLength), pattern, static_cast<size_t>(patternLength)));
}

void ZOL_SetDebugEcho(ZOL_EchoFn fn) { gDebugEcho.store(fn); }
ZOL_EchoFn ZOL_GetDebugEcho(void) { return gDebugEcho.load(); }
void ZOL_SetEchoProc(ZOL_EchoFn fn) { gEchoProc.store(fn); }
void SetEchoProc(ZOL_EchoFn fn) { gEchoProc.store(fn); }
bool ZOL_isEchoRedirect2(void) { return gEchoProc.load() != nullptr; }

void ZOL_SetEchoStream(void) {
  // A second call keeps the stream and the text already captured, so captures do not nest.
  if (!tlEchoStream) tlEchoStream = new TStream;
}
bool ZOL_isEchoRedirect(void) { return tlEchoStream != nullptr; }

char* ZOL_UnsetEchoStream(int* length) {
  TStream* s = tlEchoStream;
  if (!s) return nullptr;
  tlEchoStream = nullptr;
  std::unique_ptr<TStream> owned(s);
  try {
    // Ends the text with a zero byte that the returned length leaves out, so an empty capture
    // gives "" and 0. If the write throws, the capture is over all the same and its text is
    // dropped.
    s->Write('\0');
  } catch (...) {
    if (length) *length = 0;
    return nullptr;
  }
  char* text = reinterpret_cast<char*>(s->data);
  if (length) *length = static_cast<int>(s->size - 1);
  // The block now belongs to the caller; the stream must forget it before its destructor runs.
  s->data = nullptr;
  s->size = s->capacity = s->position = 0;
  return text;
}

void ZOL_FreeEchoStream(void) {
  delete tlEchoStream;
  tlEchoStream = nullptr;
}

void ZOL_CGIWrite(ZOL_State* L, const char* text, int length) {
  if (length < 0) length = 0;
  if (TStream* s = tlEchoStream) {
    // The sum is made in 64 bits so that it cannot wrap. At the limit the captured text is
    // replaced by the message, and later writes append after it.
    if (static_cast<int64_t>(s->size) + length >= ZOL_GetMaxStreamSize()) {
      s->Clear();
      static const char overflow[] = "Echo String buffer overflow";
      try {
        s->Write(overflow, sizeof overflow - 1);
      } catch (...) {
      }
      return;
    }
    try {
      if (text && length > 0) s->Write(text, static_cast<unsigned long>(length));
    } catch (...) {
      static const char failed[] = "Echo String buffer write error";
      WriteToLog(failed);
      s->Clear();
      try {
        s->Write(failed, sizeof failed - 1);
      } catch (...) {
      }
    }
    return;
  }
  void* context = Context();
  if (length != 0)
    if (ZOL_EchoFn debug = gDebugEcho.load()) debug(L, text, length, context);
  if (ZOL_EchoFn proc = gEchoProc.load()) {
    // Text is only gathered here; a call with null text hands it over whole. Writes of "ab", "c"
    // and then null make one call with "abc" and length 3.
    if (text) {
      if (!tlEchoBuffer) tlEchoBuffer = new TStream;
      try {
        if (length > 0) tlEchoBuffer->Write(text, static_cast<unsigned long>(length));
      } catch (...) {
        WriteToLog("Echo String buffer write error");
      }
    } else {
      std::unique_ptr<TStream> buffer(tlEchoBuffer);
      // Detached before the call, so text written by the procedure itself starts a new buffer, and
      // the old one is freed even if the procedure throws.
      tlEchoBuffer = nullptr;
      if (buffer)
        proc(L, reinterpret_cast<const char*>(buffer->data), static_cast<int>(buffer->size), context);
      else
        proc(L, "", 0, context);
    }
    return;
  }
  if (text) Mgr().OutPut(L, text, length, context);
}

void ZOL_CGIWriteString(ZOL_State* L, const char* text) {
  ZOL_CGIWrite(L, text, text ? static_cast<int>(strlen(text)) : 0);
}

// Puts the node at the head and returns the former head; null only asks for the head. Nodes stay
// the caller's and must not be linked already. The list has no lock, so its users must not run at
// the same time.
ZOL_ProcessNode* zolAddProcess(ZOL_ProcessNode* node) {
  ZOL_ProcessNode* old = gRootProcess;
  if (!node) return old;
  node->prev = nullptr;
  node->next = old;
  if (old) old->prev = node;
  gRootProcess = node;
  return old;
}

void zolRemoveProcess(ZOL_ProcessNode* node) {
  if (!node) return;
  if (node->prev)
    node->prev->next = node->next;
  else if (gRootProcess == node)
    gRootProcess = node->next;
  if (node->next) node->next->prev = node->prev;
  // Cleared links make a second removal of the same node do nothing.
  node->next = node->prev = nullptr;
}

void zolProcessMessagesEx(void) {
  for (ZOL_ProcessNode* n = gRootProcess; n;) {
    // Read before the call, so a callback may remove its own node, though the node after it must
    // stay valid. Nodes added during the walk go to the head and wait for the next one.
    ZOL_ProcessNode* next = n->next;
    try {
      if (n->fn) n->fn();
    } catch (...) {
    }
    n = next;
  }
}

void zolProcessMessages(void) { zolProcessMessagesEx(); }

namespace zol {
// The thread-local values are plain pointers, which a thread's end does not free, so a thread that
// captured or buffered output has to call this before it ends.
void ReleaseThreadEcho() {
  ZOL_FreeEchoStream();
  delete tlEchoBuffer;
  tlEchoBuffer = nullptr;
}
}  // namespace zol
