#pragma once
// The import/export manager: one entry point per direction that reads a value
// from a file (or memory) or writes one to a file, the document format chosen
// by an integer file-type code. CSV, the ZOL binary stream and dBase III files
// are built in; other formats are served by manager records registered under
// their code.
//
// No exception leaves these entry points: the client calls them on network
// threads. Integer and C++ exceptions, those of registered functions
// included, become false.
#include <cstdint>

#include "runtime/base/export.h"

struct ZOL_State;
struct TObject;

// File-type codes.
enum {
  ftCSV = 0,
  ftXLS = 1,
  ftStream = 2,
  ftString = 3,
  ftADO = 4,
  ftXML = 5,
  ftXLS2 = 6,
  ftXLS3 = 7,
  ftDBF = 8,
};

typedef bool (*ZOLExportFunc)(int fileType, ZOL_State* L, TObject* value, const char* fileName, int* rowOrder,
                              bool headerRow, bool indexColumn);
typedef bool (*ZOLExportFuncW)(int fileType, ZOL_State* L, TObject* value, const char16_t* fileName, int* rowOrder,
                               bool headerRow, bool indexColumn);
typedef bool (*ZOLImportFunc)(int fileType, ZOL_State* L, TObject* result, const char* fileName, void* sheet,
                              void* reserved1, void* reserved2, bool headerRow, bool indexColumn, bool singleColumn,
                              bool wideStrings);
typedef bool (*ZOLImportFuncW)(int fileType, ZOL_State* L, TObject* result, const char16_t* fileName, void* sheet,
                               void* reserved1, void* reserved2, bool headerRow, bool indexColumn, bool singleColumn,
                               bool wideStrings);

// A manager record: static data of the part that defines it; the registry
// neither owns nor copies it. Any of the four functions may be null.
struct ZOLImpExpMan {
  int32_t fileType;
  const char* ext;  // informational only
  ZOLExportFunc exportFn;
  ZOLExportFuncW exportFnW;
  ZOLImportFunc importFn;
  ZOLImportFuncW importFnW;
};

// False when the code already has a record (which stays) or man is null.
ZOL_API bool ZOL_RegisterImpExp(int fileType, ZOLImpExpMan* man);
ZOL_API ZOLImpExpMan* ZOL_GetRegisteredImpExp(int fileType);

// result is released first. Files above the stream size limit
// (ZOL_GetMaxStreamSize) are refused before they are read. CSV, the stream
// and dBase keep a narrow text's bytes as they are; the spreadsheet manager
// gives texts as GBK and drops the characters GBK lacks (excel_impexp.h).
ZOL_API bool ZOL_ImportObj(int fileType, ZOL_State* L, TObject* result, const char* fileName, void* sheet,
                           void* reserved1, void* reserved2, bool headerRow, bool indexColumn, bool singleColumn,
                           bool wideStrings);
ZOL_API bool ZOL_ImportObjW(int fileType, ZOL_State* L, TObject* result, const char16_t* fileName, void* sheet,
                            void* reserved1, void* reserved2, bool headerRow, bool indexColumn, bool singleColumn,
                            bool wideStrings);
// Built-in readers only; result is not released beforehand.
ZOL_API bool ZOL_ImportObjFromMem(int fileType, ZOL_State* L, TObject* result, const char* data, uint64_t size,
                                  void* sheet, void* reserved1, void* reserved2, bool headerRow, bool indexColumn,
                                  bool singleColumn, bool wideStrings);

// The missing directories of the path are created first, whatever the code.
// Files are written in place: a refused value leaves the file as it was, but
// a write that fails part-way (a full disk) says false and leaves the part
// written where the old file was.
ZOL_API bool ZOL_ExportObj(int fileType, ZOL_State* L, TObject* value, const char* fileName, int* rowOrder,
                           bool headerRow, bool indexColumn);
ZOL_API bool ZOL_ExportObjW(int fileType, ZOL_State* L, TObject* value, const char16_t* fileName, int* rowOrder,
                            bool headerRow, bool indexColumn);

// The built-in writers; false for a code they do not serve.
bool ZOL_ExportObjCommon(int fileType, ZOL_State* L, TObject* value, const char* fileName, int* rowOrder,
                         bool headerRow, bool indexColumn);
bool ZOL_ExportObjCommon(int fileType, ZOL_State* L, TObject* value, const char16_t* fileName, int* rowOrder,
                         bool headerRow, bool indexColumn);

// The same two roads for a file held by descriptor (the caller's, kept open),
// so that what is read or written is the file the caller opened, whatever
// happens to names meanwhile. name is the file's name as the caller knows it:
// its last part's suffix is all a manager learns of it (managers that take
// names get one that leads to the descriptor, runtime/services/beneath.h
// NamedFd), and messages show it in the place of that one (shown_name.h).
// fd: a regular file open for reading.
bool ImportObjFromFd(int fileType, ZOL_State* L, TObject* result, int fd, const char* name, void* sheet,
                     void* reserved1, void* reserved2, bool headerRow, bool indexColumn, bool singleColumn,
                     bool wideStrings);
// fd: an empty regular file open for writing (a replacement the caller
// renames into place on success).
bool ExportObjToFd(int fileType, ZOL_State* L, TObject* value, int fd, const char* name, int* rowOrder,
                   bool headerRow, bool indexColumn);
