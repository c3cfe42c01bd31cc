/*
 * Decodes a request into a table, carries it out if it imports or exports a file, and frames the
 * answer. Parse has to succeed first: it fills the leading word, the two command texts and the
 * parameter count that param() checks against. ServeFileCommand picks Import or Export, which both
 * get their file through PeerFile and leave their outcome in the caller's result; a false return
 * means the request was no file command. BuildServerRequestReply then turns the result into a
 * frame.
 */
#include "client/server_requests.h"

#include <strings.h>

#include <cstring>

#include "client/client_connection.h"
#include "net/netlog.h"
#include "protocol/zol_protocol.h"
#include "runtime/docs/impexp.h"
#include "runtime/services/peer_path.h"
#include "runtime/services/rights.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"

namespace {

enum : uint32_t { kKindClientRequest = 1026 };

bool EndsWith(const char* name, size_t n, const char* suffix) {
  const size_t k = strlen(suffix);
  return n >= k && strcasecmp(name + n - k, suffix) == 0;
}

// A narrow text value as its bytes.
bool NarrowText(const TObject* v, std::string& out) {
  if (!v || !ZOL_StringCheckCompatible(v)) return false;
  const char* p = ZOL_AsString(v);
  const int64_t n = ZOL_StringLen(v);
  // A null pointer or a length of zero or less gives an empty text, which still counts as success.
  out.assign(p ? p : "", p && n > 0 ? size_t(n) : 0);
  return true;
}

// A narrow or wide text value as GBK bytes; false for a wide text that GBK
// cannot carry whole (a unit dropped could join "..", or empty a part of a
// file name, after the checks).
bool AnyText(const TObject* v, std::string& out) {
  if (NarrowText(v, out)) return true;
  if (!v || !ZOL_WStringCheck(v)) return false;
  const char16_t* p = v->value.ws;
  const int64_t n = ZOL_WStringLen(v);
  if (!p || n <= 0) {
    out.clear();
    return true;
  }
  out = zolv2g::U16ToCharset(p, size_t(n), "GBK");
  // Converting back and comparing shows whether GBK lost anything. The size is tested first
  // because the conversion back takes it as an int.
  return out.size() < size_t(INT32_MAX) && zolv2g::MultiToU16(out.data(), int(out.size())) == std::u16string(p, size_t(n));
}

bool IsNumber(const TObject* v) { return v && ZOL_NumberCheck(v); }

// {"RESULT@DELMORAX@RETURN": ok, "RESULT@DELMORAX@VAR@RETURN": {3: a copy of imported}}; entry 3
// is the parameter an export writes out.
void ImportOutcome(ZOL_State* L, TObject* result, bool ok, TObject* imported) {
  if (!ZOL_ForceTable(L, result, 0)) return;
  ZOL_SetBool(L, ZOL_HashSetItemSZString(L, result, "RESULT@DELMORAX@RETURN"), ok ? 1 : 0);
  TObject* vars = ZOL_HashSetItemSZString(L, result, "RESULT@DELMORAX@VAR@RETURN");
  if (!vars || !ZOL_ForceTable(L, vars, 0)) return;
  TObject* slot = ZOL_HashSetItemInt(L, vars, 3);
  if (slot && imported) ZOL_DupObject(L, slot, imported, true);
}

void Refused(const char* command, const std::string& alias, const std::string& name) {
  zolnet::Log(spdlog::level::warn, "server {} refused: alias \"{}\" file \"{}\"", command, zol::LogSafe(alias),
              zol::LogSafe(name));
}

}  // namespace

// Compares only the end of the name, so the order of the rows does not matter: for "a.XLSX" the
// last four characters are "XLSX", which fails ".xls", and the next row gives 1.
int ExtToType(const char* name) {
  if (!name) return 2;
  static const struct {
    const char* suffix;
    int type;
  } kTypes[] = {{".xls", 7}, {".xlsx", 1}, {".stm", 2}, {".stn", 3}, {".xml", 5}, {".csv", 0}};
  const size_t n = strlen(name);
  for (const auto& t : kTypes)
    if (EndsWith(name, n, t.suffix)) return t.type;
  return 2;
}

// ---- the request ----

ServerRequest::ServerRequest(ZOL_State* L) : L_(L), table_(ZOL_NewObject()) {}

ServerRequest::~ServerRequest() {
  if (table_) ZOL_FreeObj(L_, table_);
}

bool ServerRequest::Parse(const void* payload, int64_t size) {
  // The table's bytes start after the 4-byte word, and their length is passed on as an int, hence
  // the upper bound.
  if (!table_ || !payload || size < 4 || size - 4 > INT32_MAX) return false;
  memcpy(&word_, payload, 4);
  if (!ZOL_MemToObj(L_, table_, static_cast<const char*>(payload) + 4, int(size - 4))) return false;
  if (!ZOL_HashCheck(table_)) return false;
  // A missing or non-narrow entry leaves the text empty and does not fail the parse.
  NarrowText(entry("CmdType"), cmd_type_);
  NarrowText(entry("CmdText"), cmd_text_);
  count_ = 0;
  if (Hash* h = ZOL_GetHash(entry("CmdParam"))) {
    for (int32_t i = 0; i < h->size; ++i) {
      const TObject& k = h->node[i].key;
      int64_t key;
      if (k.tag == ZOL_TINT)
        key = k.value.i;
      else if (k.tag == ZOL_TINT64)
        key = k.value.i64;
      else
        continue;
      // Keys 1, 2 and 4 give a count of 5, so gaps are allowed and param() has to cope with them.
      // Negative keys never pass the comparison, and the largest 64-bit key is skipped because
      // adding one would overflow.
      if (key >= count_ && key < INT64_MAX) count_ = key + 1;
    }
  }
  return true;
}

TObject* ServerRequest::entry(const char* key) const { return ZOL_HashGetItemSZString(L_, table_, key); }

TObject* ServerRequest::param(int64_t i) const {
  TObject* params = entry("CmdParam");
  // The count can exceed 32 bits when a key was 64-bit, while the lookup takes an int32_t; without
  // the last test the cast could land on another key.
  if (!params || !ZOL_HashCheck(params) || i < 0 || i >= count_ || i > INT32_MAX) return nullptr;
  return ZOL_HashGetItemInt(L_, params, int32_t(i));
}

bool ServerRequest::IsRunningData() const { return strcasecmp(cmd_type_.c_str(), "RunningData") == 0; }

bool ServerRequest::ServeFileCommand(TObject* result) const {
  if (strncasecmp(cmd_type_.c_str(), "rdo", 3) != 0) return false;
  const bool isImport = strcasecmp(cmd_text_.c_str(), "importfile") == 0;
  if (!isImport && strcasecmp(cmd_text_.c_str(), "exportfile") != 0) return false;
  // Whatever the manager throws (a C++ exception or a bare integer) stays here:
  // the reply says the command failed.
  try {
    if (isImport) return Import(result);
    return Export(result);
  } catch (...) {
    // Drops whatever was half built before the failure is written in the shape that command
    // answers with.
    ZOL_FreeObjectContent(L_, result);
    if (isImport)
      ImportOutcome(L_, result, false, nullptr);
    else
      ZOL_SetInt(L_, result, 0);
    return true;
  }
}

bool ServerRequest::PeerFile(bool isRead, zol::PeerFile& file) const {
  std::string alias, name;
  // The name is converted only if the alias was, so a refusal over the alias logs an empty name.
  const bool texts = AnyText(param(1), alias) && AnyText(param(2), name);
  if (texts && file.Open(alias, name, isRead)) return true;
  Refused(isRead ? "importfile" : "exportfile", alias, name);
  return false;
}

bool ServerRequest::Import(TObject* result) const {
  bool headerRow = true, indexColumn = false, singleColumn = false;
  void* sheet = nullptr;
  TObject nil;  // a parameter the table lacks
  for (int64_t i = 1; i < count_ && i <= 7; ++i) {
    const TObject* p = param(i) ? param(i) : &nil;
    if (i == 4 && !IsNumber(p)) headerRow = ZOL_AsBool(p);
    if (i == 5 && !IsNumber(p)) indexColumn = singleColumn = ZOL_AsBool(p);
    if (i == 6 && !IsNumber(p)) singleColumn = ZOL_AsBool(p);
    if (i == 7) {
      if (ZOL_StringCheckCompatible(p)) {
        sheet = ZOL_AsString(p);
      } else if (IsNumber(p)) {
        const double n = ZOL_AsDouble(p);
        // A sheet given by number travels as the pointer's own value, not as an address: 3.7
        // becomes 3. The range test comes before the cast and also turns away NaN.
        if (n >= 1 && n <= 9999) sheet = reinterpret_cast<void*>(intptr_t(n));
      }
    }
  }
  // Without a key of 2 or more there is no file name. True still says the request was a file
  // command, and the result stays as it came.
  if (count_ < 3) return true;
  zol::PeerFile file;
  if (!PeerFile(true, file)) return true;
  const TObject* alias = param(1);
  const bool wide = alias && ZOL_WStringCheck(alias);
  TObject* imported = ZOL_NewObject();
  if (!imported) return true;
  // Read through the descriptor opened under the folder, never by name again.
  const zol::Fd fd(file.OpenRead());
  bool ok = false;
  // Caught here and not left to ServeFileCommand, whose handler cannot reach imported and so could
  // not free it.
  try {
    ok = fd && ImportObjFromFd(ExtToType(file.leaf().c_str()), L_, imported, fd.get(), file.Shown().c_str(), sheet,
                               nullptr, nullptr, headerRow, indexColumn, singleColumn, wide);
  } catch (...) {
    ok = false;
  }
  // The outcome takes its own copy, so imported is freed afterwards on success and failure alike.
  ImportOutcome(L_, result, ok, imported);
  ZOL_FreeObj(L_, imported);
  return true;
}

bool ServerRequest::Export(TObject* result) const {
  bool headerRow = true, indexColumn = false;
  for (int64_t i = 1; i < count_ && i <= 5; ++i) {
    const TObject* p = param(i);
    if (i == 4 && IsNumber(p)) headerRow = ZOL_AsBool(p);
    if (i == 5 && IsNumber(p)) indexColumn = ZOL_AsBool(p);
  }
  // The value to write is parameter 3, so the count must be at least 4.
  if (count_ < 4) return true;
  zol::PeerFile file;
  if (!PeerFile(false, file)) return true;
  TObject nil;
  // A gap at 3 is exported as nil.
  TObject* value = param(3) ? param(3) : &nil;
  // Written to a new file in the folder's descriptor, renamed into place.
  zol::Replacement out;
  bool ok = false;
  try {
    // Each step runs only if the one before succeeded: a failed export never reaches Commit, so
    // the half-written file is not renamed over an existing one.
    ok = out.Begin(file.folder(), file.leaf()) &&
         ExportObjToFd(ExtToType(file.leaf().c_str()), L_, value, out.fd(), file.Shown().c_str(), nullptr, headerRow,
                       indexColumn) &&
         out.Commit();
  } catch (...) {
    ok = false;
  }
  ZOL_SetInt(L_, result, ok ? 1 : 0);
  return true;
}

// ---- the reply ----

std::string BuildServerRequestReply(const void* requestHeader, uint32_t word, const std::string& cmdType,
                                    const void* stream, size_t streamSize) {
  tagPROTOCOLHEADER request;
  memcpy(&request, requestHeader, sizeof request);
  tagPROTOCOLHEADER h{};
  h.magic = ZOL_PROTOCOL_MAGIC;
  h.vid = request.vid;
  // What the server put at offset 56 goes back unchanged.
  memcpy(reinterpret_cast<char*>(&h) + 56, reinterpret_cast<const char*>(&request) + 56, 4);
  tagDATAHEADER d{kKindClientRequest, ZOL_DATA_VERSION, 0, 0};
  std::string plain(reinterpret_cast<const char*>(&d), sizeof d);
  plain.append(reinterpret_cast<const char*>(&word), 4);
  // The length has one byte in the frame, and the text is cut to match it: 300 bytes are sent as
  // 44 with a length of 44, so a reader still finds where the stream begins.
  const size_t n = cmdType.size() % 256;
  plain.push_back(char(1));
  plain.push_back(char(n));
  plain.append(cmdType.data(), n);
  if (streamSize) plain.append(static_cast<const char*>(stream), streamSize);
  std::string frame;
  VqClientConnection::AppendZipped(&frame, h, plain);
  return frame;
}

std::string BuildServerRequestReply(ZOL_State* L, const ZOL_Protocol& request, uint32_t word,
                                    const std::string& cmdType, TObject* result) {
  // A null result takes the same path as one that cannot be written.
  TStream* s = result ? ZOL_ObjToStrm(L, result, 0, -1) : nullptr;
  if (!s) {
    // A result the stream cannot hold is answered as nil.
    TObject nil;
    s = ZOL_ObjToStrm(L, &nil, 0, -1);
  }
  std::string frame = BuildServerRequestReply(request.GetProtocolHeader(), word, cmdType, s ? s->data : nullptr,
                                              s ? size_t(s->size) : 0);
  // The frame holds its own copy of the stream's bytes by now; deleting the stream any earlier
  // would leave the builder reading freed memory.
  if (s) ZOL_DelStrm(s);
  return frame;
}
