#pragma once
// The ZOL binary stream: the byte buffer TStream, the writer and reader of every
// value kind, the compact table forms, and the entry points with their registry.
//
// Failures inside the writer and reader travel as integer exceptions:
//   100 size limit exceeded while writing, 101 deferred (grid compute) value failed,
//   102 repeated key in a table body being read, 255 a buffer cannot grow,
//   256 short or malformed stream.
// The entry points (ZOL_ObjToStrm*, ZOL_MemToObj*) catch them and return null / 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/base/export.h"

struct TObject;
struct ZOL_State;
struct Hash;
struct TGraph;
struct TBIGGraph;
struct TFixedMatrix;

// Growable byte buffer with one read/write position.
struct TStream {
  unsigned char* data;
  uint64_t size;
  uint64_t capacity;
  uint64_t position;
  uint8_t lastObjType;
  uint8_t ownsData;

  TStream();
  ~TStream();
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  void Clear();
  void Write(char c);
  void Write(const void* p, unsigned long n);
  void Append(unsigned long n);
  void ExpandSize(unsigned long n);
  void SetSize(unsigned long n);
  unsigned long Read(void* p, unsigned long n);

  // Bytes between position and size.
  uint64_t Left() const { return size - position; }

 private:
  void Grow(uint64_t n);
};

// Field descriptor shared by the packed-table writer and reader.
struct TFieldDescr {
  uint8_t type;
  const char* name;
  uint32_t len;  // bytes of name (the reader's names point into the stream, unterminated)
};

// Stream info records handed to hosts (16 bytes from ZOL_Malloc, freed by the caller).
struct TStreamInfo {
  void* data;
  uint32_t size;
};
struct TStreamInfoEx {
  void* data;
  uint64_t size;
};

namespace zol_stream {
// Integer exceptions of the stream unit.
constexpr int kErrSizeLimit = 100;
constexpr int kErrGridCompute = 101;
constexpr int kErrDuplicateKey = 102;
constexpr int kErrNoMemory = 255;
constexpr int kErrMalformed = 256;

// Deepest nesting the reader and the writer accept; outside input beyond it is malformed.
constexpr int kMaxDepth = 2000;

// Default stream size limit (1 GiB).
constexpr int64_t kDefaultMaxStreamSize = 0x40000000;

// Lays a read-only view over foreign bytes.
void MakeView(TStream& s, const void* buf, uint64_t size);

// ZOL_MemToObjS for decoders that take fixed fields out of what a peer sends: it interns no text
// the state does not hold yet (a state's interned strings live as long as the state), so pairs,
// packed cells and quick elements under other keys are read and dropped, and every interned-text
// value comes back as a GBK string. The caller interns the keys it looks for first.
int MemToObjKnownKeys(ZOL_State* L, TObject* obj, const void* buf, uint64_t size);

// The size a failed growth wanted and the size the stream had then (per thread),
// for the writer's failure log.
uint64_t LastGrowWanted();
uint64_t LastGrowSize();

// Test seam: while a sink is set, the lines the stream unit would write to the runtime log go
// to it instead.
typedef void (*LogSink)(const char* line);
void SetLogSink(LogSink sink);
// Schedules the process's exit in ms milliseconds; installed at start-up by the
// runtime services (none: a fatal write error only fails the write).
typedef void (*ExitSink)(int ms);
void SetExitSink(ExitSink sink);
void Log(const char* line);
}  // namespace zol_stream

// ---- Stream size limit (process-wide, atomic). Read by the protocol layer too. ----
ZOL_API void ZOL_SetMaxStreamSize(int64_t n);
ZOL_API int64_t ZOL_GetMaxStreamSize();
// true when size exceeds the limit.
ZOL_API bool ZOL_CheckMaxStreamSize(int64_t size);

// ---- Writer and reader of one value ----
ZOL_API void ZOL_WriteObjToStrm(ZOL_State* L, TObject* obj, TStream* s, int packed, int digits, int opts);
ZOL_API void ZOL_ReadStrmToObj(ZOL_State* L, TObject* obj, TStream* s);
ZOL_API void ZOL_TableObjToStream(ZOL_State* L, Hash* h, TStream* s, int packed, int digits, int opts);
ZOL_API void ZOL_TableToStream(ZOL_State* L, Hash* h, TStream* s, int digits, int opts);
ZOL_API void ZOL_StreamToTable(ZOL_State* L, TStream* s, Hash* h);
ZOL_API void ZOL_GraphToStream(ZOL_State* L, TStream* s, TGraph* g, int digits);
ZOL_API void ZOL_StreamToGraph(ZOL_State* L, TStream* s, TGraph* g);
ZOL_API void ZOL_BigGraphToStream(ZOL_State* L, TStream* s, TBIGGraph* g, int digits);
ZOL_API void ZOL_StreamToBigGraph(ZOL_State* L, TStream* s, TBIGGraph* g);
ZOL_API void ZOL_FIXEDMATRIXToStream(ZOL_State* L, TFixedMatrix* fm, TStream* s, int digits, int opts);
ZOL_API void ZOL_FMDIMToStream(ZOL_State* L, TFixedMatrix* fm, int dim, uint64_t offset, uint64_t lineSize, TStream* s,
                               int digits, int opts);
ZOL_API void ZOL_WriteAnyToStrm(ZOL_State* L, TObject* obj, TStream* s);
ZOL_API void ZOL_ReadStrmToAny(ZOL_State* L, TObject* obj, TStream* s);

// ---- Compact table forms ----
ZOL_API void ZOL_PackedTableToStream(ZOL_State* L, Hash* h, TStream* s, int digits);
ZOL_API void ZOL_StreamToPackedTable(ZOL_State* L, TStream* s, Hash* h);
ZOL_API int ZOL_Get2ArrayFieldType(ZOL_State* L, Hash* h, const char* name);
ZOL_API int ZOL_Get1ArrayFieldType(ZOL_State* L, Hash* h, const char* name);
void ZOL_Write1StrArrayToStream(ZOL_State* L, TObject* row, TStream* s, const std::vector<TFieldDescr>& fields,
                                int digits);
void ZOL_Read1StrArrayFromStream(ZOL_State* L, TObject* row, TStream* s, const std::vector<TFieldDescr>& fields);
ZOL_API int ZOL_CheckArrayQuickStream1(ZOL_State* L, Hash* h, int* uniform, int* commonType);
ZOL_API int ZOL_CheckArrayQuickStream1X(ZOL_State* L, Hash* h, int* sameTypes);
ZOL_API int ZOL_CheckArrayQuickStream2(ZOL_State* L, Hash* row, Hash* firstRow, int firstRowIntKeys, int* sameTypes);
ZOL_API int ZOL_CheckArrayQuickStream(ZOL_State* L, Hash* h, int* uniform, int* commonType, int* sameTypes, int* is2D);
ZOL_API void ZOL_WriteQuickArrayToStream(ZOL_State* L, Hash* h, TStream* s, int uniform, int commonType, int sameTypes,
                                         int is2D, int digits, int opts);
ZOL_API void ZOL_WriteQuickObj(ZOL_State* L, TObject* cell, TStream* s, TStream* pool, int writeType, int digits,
                               int opts);
ZOL_API void ZOL_QuickStreamToTable(ZOL_State* L, TStream* s, TObject* obj);
ZOL_API void ZOL_ReadQuickObj(ZOL_State* L, int type, TObject* slot, uint64_t* cursor, TStream* s, uint64_t poolOffset,
                              uint64_t blockEnd);
ZOL_API void ZOL_StreamPrepareGC(ZOL_State* L, TObject* value);

// ---- Entry points ----
ZOL_API TStream* ZOL_ObjToStrm(ZOL_State* L, TObject* obj, int packed, int digits);
ZOL_API TStream* ZOL_ObjToStrmEx(ZOL_State* L, TObject* obj, int packed, int digits, int opts);
ZOL_API int ZOL_MemToObj(ZOL_State* L, TObject* obj, const void* buf, int size);
ZOL_API int ZOL_MemToObjS(ZOL_State* L, TObject* obj, const void* buf, uint64_t size);
ZOL_API int ZOL_StrmToObj(ZOL_State* L, TObject* obj, TStream* s);

// ---- Live-stream registry ----
ZOL_API void ZOL_AddStrm(TStream* s);
ZOL_API void ZOL_DelStrm(TStream* s);
ZOL_API int ZOL_CheckStrm(TStream* s);
ZOL_API void ZOL_StrmInfo(TStream* s, TStreamInfo* info);
ZOL_API void* ZOL_StrmInfoEx(TStream* s, TStreamInfoEx* info);
ZOL_API TStreamInfo* ZOL_NewStreamInfo();
ZOL_API TStreamInfoEx* ZOL_NewStreamInfoEx();
ZOL_API void* ZOL_GetStreamInfo(TStreamInfo* info, uint32_t* size);
ZOL_API void* ZOL_GetStreamInfoEx(TStreamInfoEx* info, uint64_t* size);
