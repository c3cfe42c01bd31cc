/*
 * Moves tables between script values and files, memory or open descriptors, choosing the reader or
 * writer by a file type number. CSV, dBase and the stream format are handled by built-in code;
 * other types go to the callbacks of a manager found in a process-wide registry, which has to be
 * filled beforehand. Narrow and wide file names share one template, and descriptors have their own
 * pair of functions because dBase code and managers need a name to open. The import and export
 * entry points turn exceptions into false, except ZOL_ExportObjCommon, which lets them through.
 */
#include "runtime/docs/impexp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "runtime/docs/csv.h"
#include "runtime/docs/dbf_table.h"
#include "runtime/docs/docfile.h"
#include "runtime/docs/shown_name.h"
#include "runtime/services/beneath.h"
#include "runtime/services/directories.h"
#include "runtime/text/filetransfer.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "runtime/services/stream_classes.h"

namespace {

// Written only while the module is being imported, read afterwards: no lock.
std::map<int, ZOLImpExpMan*>& Registry() {
  // Constructed on the first call, so a registration made from another unit's static initialiser
  // finds the map ready.
  static std::map<int, ZOLImpExpMan*> registry;
  return registry;
}

// A null name becomes an empty string, since building a std::string from a null pointer is
// undefined. The wide overload yields UTF-8, so both forms reach the same file calls.
std::string OsName(const char* name) { return name ? std::string(name) : std::string(); }
std::string OsName(const char16_t* name) { return name ? zolv2g::U16ToUTF8FromPtr(name, 0) : std::string(); }

// The built-in readers of bytes in memory: CSV and the stream format.
bool BuiltinImport(int fileType, ZOL_State* L, TObject* result, const char* data, uint64_t size, bool headerRow,
                   bool indexColumn, bool singleColumn) {
  // The two flags change places here: this function takes headerRow first, ImportFromCSV takes
  // indexColumn first. Both are bool, so a mix-up would compile without a word.
  if (fileType == ftCSV) return ImportFromCSV(L, result, data, size, indexColumn, headerRow, singleColumn);
  if (fileType == ftStream) return ZOL_MemToObjS(L, result, data, size) != 0;
  // False means either "not a built-in type" or "the data did not convert"; callers cannot tell
  // the two apart.
  return false;
}

// The result is released before the name is checked, so even a failed import leaves the old
// content gone. dBase and CSV return straight from their own readers and never reach the registry.
// Any other type is first read whole, so a file that cannot be read or exceeds the stream limit
// fails before a manager is asked. A stream file that does not convert still falls through to a
// manager registered under that number.
template <typename Char>
bool ImportFile(int fileType, ZOL_State* L, TObject* result, const Char* fileName, void* sheet, void* reserved1,
                void* reserved2, bool headerRow, bool indexColumn, bool singleColumn, bool wideStrings) {
  if (!result) return false;
  ZOL_FreeObjectContent(L, result);
  if (!fileName) return false;
  if (fileType == ftDBF) return ReadDBF(L, OsName(fileName).c_str(), result);
  if (fileType == ftCSV) {
    // Split as it is read: the file never sits whole in memory beside its table.
    zol::docs::FileReader file;
    if (!file.Open(OsName(fileName), ZOL_GetMaxStreamSize())) return false;
    return ImportCSVPieces(
        L, result, [&](char* dst, size_t cap) { return file.Read(dst, cap); }, kCSVPiece, indexColumn, headerRow,
        singleColumn);
  }
  std::string bytes;
  if (!zol::docs::ReadWholeFile(OsName(fileName), bytes, ZOL_GetMaxStreamSize())) return false;
  if (BuiltinImport(fileType, L, result, bytes.data(), bytes.size(), headerRow, indexColumn, singleColumn)) return true;
  // The manager opens the file again by name, so these bytes are given up first rather than held
  // beside its own copy. Clearing alone would keep the capacity.
  bytes.clear();
  bytes.shrink_to_fit();
  ZOLImpExpMan* man = ZOL_GetRegisteredImpExp(fileType);
  if (!man) return false;
  // The branch has to be chosen at compile time, because fileName fits only one callback type for
  // each Char. A callback of the caller's own width is preferred and gets the name unconverted.
  // Otherwise the name is converted into a local string, so the callback must not keep the pointer
  // after it returns.
  if constexpr (sizeof(Char) == 1) {
    if (man->importFn)
      return man->importFn(fileType, L, result, fileName, sheet, reserved1, reserved2, headerRow, indexColumn,
                           singleColumn, wideStrings);
    if (man->importFnW) {
      std::u16string wide = zolv2g::MultiToU16(fileName, 0);
      return man->importFnW(fileType, L, result, wide.c_str(), sheet, reserved1, reserved2, headerRow, indexColumn,
                            singleColumn, wideStrings);
    }
  } else {
    if (man->importFnW)
      return man->importFnW(fileType, L, result, fileName, sheet, reserved1, reserved2, headerRow, indexColumn,
                            singleColumn, wideStrings);
    if (man->importFn) {
      std::string narrow = zolv2g::Char16ToString(fileName, 0);
      return man->importFn(fileType, L, result, narrow.c_str(), sheet, reserved1, reserved2, headerRow, indexColumn,
                           singleColumn, wideStrings);
    }
  }
  return false;
}

// Writes only CSV and the stream format; another type gives false, which ExportFile takes as the
// cue to try a manager.
template <typename Char>
bool ExportCommon(int fileType, ZOL_State* L, TObject* value, const Char* fileName, int* rowOrder, bool headerRow,
                  bool indexColumn) {
  if (!fileName) return false;
  if (fileType == ftCSV) {
    // Created (or truncated) only once the row order has passed: a refused
    // export leaves the file as it was.
    std::unique_ptr<TFileStream> file;
    // The lambda hands out a borrowed pointer; the unique_ptr outside it owns the file and closes
    // it after the export has returned.
    auto open = [&]() -> TAbsStream* {
      file = std::make_unique<TFileStream>(fileName, 0xFF00);
      return file.get();
    };
    return ExportToCSVOpening(L, value, open, rowOrder, indexColumn, headerRow);
  }
  if (fileType != ftStream || !value) return false;
  TStream* stream = ZOL_ObjToStrm(L, value, false, -1);
  if (!stream) return false;
  // An empty stream counts as a failure and no file is written for it. The outcome is kept in a
  // variable because the stream must be deleted after its data is written and before returning.
  bool ok = stream->size >= 1 &&
            DataPtrSaveToFile(OsName(fileName).c_str(), reinterpret_cast<const char*>(stream->data), stream->size);
  ZOL_DelStrm(stream);
  return ok;
}

// Overload resolution on fileName picks the narrow or wide ZOL_ExportObjCommon. Its false covers a
// failed write as well as a foreign type, so a manager registered for CSV or the stream format
// gets a second try here, which ExportFd does not offer.
template <typename Char>
bool ExportFile(int fileType, ZOL_State* L, TObject* value, const Char* fileName, int* rowOrder, bool headerRow,
                bool indexColumn) {
  if (!fileName) return false;
  ZOL_ForceDirectoriesForFile(OsName(fileName).c_str());  // failures are left to the write
  if (fileType == ftDBF) return WriteDBF(L, OsName(fileName).c_str(), value);
  if (ZOL_ExportObjCommon(fileType, L, value, fileName, rowOrder, headerRow, indexColumn)) return true;
  ZOLImpExpMan* man = ZOL_GetRegisteredImpExp(fileType);
  if (!man) return false;
  if constexpr (sizeof(Char) == 1) {
    if (man->exportFn) return man->exportFn(fileType, L, value, fileName, rowOrder, headerRow, indexColumn);
    if (man->exportFnW) {
      std::u16string wide = zolv2g::MultiToU16(fileName, 0);
      return man->exportFnW(fileType, L, value, wide.c_str(), rowOrder, headerRow, indexColumn);
    }
  } else {
    if (man->exportFnW) return man->exportFnW(fileType, L, value, fileName, rowOrder, headerRow, indexColumn);
    if (man->exportFn) {
      std::string narrow = zolv2g::Char16ToString(fileName, 0);
      return man->exportFn(fileType, L, value, narrow.c_str(), rowOrder, headerRow, indexColumn);
    }
  }
  return false;
}

// The leaf of a name, for the link a manager is given.
std::string Leaf(const char* name) {
  // "out/a.csv" gives "a.csv", a name without a slash comes back whole, and one ending in a slash
  // gives an empty string.
  const char* slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// Follows the order of ImportFile, but the data comes from the descriptor; name serves only for
// the shown name and the leaf of the link. The result is released before fd and name are checked,
// so a negative descriptor also leaves it empty.
bool ImportFd(int fileType, ZOL_State* L, TObject* result, int fd, const char* name, void* sheet, void* reserved1,
              void* reserved2, bool headerRow, bool indexColumn, bool singleColumn, bool wideStrings) {
  if (!result) return false;
  ZOL_FreeObjectContent(L, result);
  if (fd < 0 || !name) return false;
  // dBase files are read by name: the descriptor's own.
  if (fileType == ftDBF) {
    // Has to be a named variable: an unnamed temporary would be destroyed at the end of its own
    // statement, before ReadDBF runs.
    const zol::docs::ShownName shown(zol::FdName(fd), name);
    return ReadDBF(L, zol::FdName(fd).c_str(), result);
  }
  if (fileType == ftCSV) {
    zol::docs::FileReader file;
    if (!file.Open(fd, ZOL_GetMaxStreamSize())) return false;
    return ImportCSVPieces(
        L, result, [&](char* dst, size_t cap) { return file.Read(dst, cap); }, kCSVPiece, indexColumn, headerRow,
        singleColumn);
  }
  std::string bytes;
  if (!zol::docs::ReadWholeFile(fd, bytes, ZOL_GetMaxStreamSize())) return false;
  if (BuiltinImport(fileType, L, result, bytes.data(), bytes.size(), headerRow, indexColumn, singleColumn)) return true;
  bytes.clear();
  bytes.shrink_to_fit();
  ZOLImpExpMan* man = ZOL_GetRegisteredImpExp(fileType);
  // Both callbacks are checked before the link is made, so none is created for a manager that
  // cannot import. It also lets the last call use importFnW without a test.
  if (!man || (!man->importFn && !man->importFnW)) return false;
  zol::NamedFd named(fd, Leaf(name));
  if (!named) return false;
  // Declared after the link, so it is destroyed before it; both last through the manager's call.
  const zol::docs::ShownName shown(named.name(), name);
  if (man->importFn)
    return man->importFn(fileType, L, result, named.name().c_str(), sheet, reserved1, reserved2, headerRow,
                         indexColumn, singleColumn, wideStrings);
  std::u16string wide = zolv2g::MultiToU16(named.name().c_str(), 0);
  return man->importFnW(fileType, L, result, wide.c_str(), sheet, reserved1, reserved2, headerRow, indexColumn,
                        singleColumn, wideStrings);
}

// One write may take only part of the data: if 4096 of 10000 bytes are accepted, the next round
// starts 4096 further on with 5904 left. An interrupted call is repeated, while a return of 0
// counts as failure, since retrying it could loop forever. With n equal to 0 nothing is written
// and the result is true. After a failure, the bytes already written stay in the file.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

// CSV and the stream format return their own result here, with no manager as fallback, and no
// directories are created, as the descriptor is already open.
bool ExportFd(int fileType, ZOL_State* L, TObject* value, int fd, const char* name, int* rowOrder, bool headerRow,
              bool indexColumn) {
  if (fd < 0 || !name) return false;
  if (fileType == ftDBF) {
    const zol::docs::ShownName shown(zol::FdName(fd), name);
    return WriteDBF(L, zol::FdName(fd).c_str(), value);
  }
  if (fileType == ftCSV) {
    THandleStream file(fd);  // borrowed: the caller closes it
    return ExportToCSV(L, value, &file, rowOrder, indexColumn, headerRow);
  }
  if (fileType == ftStream) {
    if (!value) return false;
    TStream* stream = ZOL_ObjToStrm(L, value, false, -1);
    if (!stream) return false;
    const bool ok = stream->size >= 1 && WriteAll(fd, reinterpret_cast<const char*>(stream->data), stream->size);
    ZOL_DelStrm(stream);
    return ok;
  }
  ZOLImpExpMan* man = ZOL_GetRegisteredImpExp(fileType);
  if (!man || (!man->exportFn && !man->exportFnW)) return false;
  zol::NamedFd named(fd, Leaf(name));
  if (!named) return false;
  const zol::docs::ShownName shown(named.name(), name);
  if (man->exportFn) return man->exportFn(fileType, L, value, named.name().c_str(), rowOrder, headerRow, indexColumn);
  std::u16string wide = zolv2g::MultiToU16(named.name().c_str(), 0);
  return man->exportFnW(fileType, L, value, wide.c_str(), rowOrder, headerRow, indexColumn);
}

}  // namespace

// The first registration of a number wins; a second one returns false and changes nothing. Only
// the pointer is stored, so the manager must stay alive for as long as lookups may return it.
bool ZOL_RegisterImpExp(int fileType, ZOLImpExpMan* man) {
  if (!man) return false;
  return Registry().emplace(fileType, man).second;
}

// Uses find rather than operator[], which would insert a null entry on a miss and turn a lookup
// into a write on a map that is read without a lock.
ZOLImpExpMan* ZOL_GetRegisteredImpExp(int fileType) {
  auto& reg = Registry();
  auto it = reg.find(fileType);
  return it == reg.end() ? nullptr : it->second;
}

bool ZOL_ImportObj(int fileType, ZOL_State* L, TObject* result, const char* fileName, void* sheet, void* reserved1,
                   void* reserved2, bool headerRow, bool indexColumn, bool singleColumn, bool wideStrings) {
  // An exception from a reader or a manager's callback ends here as false, so callers have only
  // the return value to check.
  try {
    return ImportFile(fileType, L, result, fileName, sheet, reserved1, reserved2, headerRow, indexColumn, singleColumn,
                      wideStrings);
  } catch (...) {
    return false;
  }
}

bool ZOL_ImportObjW(int fileType, ZOL_State* L, TObject* result, const char16_t* fileName, void* sheet, void* reserved1,
                    void* reserved2, bool headerRow, bool indexColumn, bool singleColumn, bool wideStrings) {
  try {
    return ImportFile(fileType, L, result, fileName, sheet, reserved1, reserved2, headerRow, indexColumn, singleColumn,
                      wideStrings);
  } catch (...) {
    return false;
  }
}

// Serves only CSV and the stream format: dBase and registered types give false, as managers work
// from file names. Null data fails even with size 0. Unlike the file forms, it does not release
// the result itself before calling the reader.
bool ZOL_ImportObjFromMem(int fileType, ZOL_State* L, TObject* result, const char* data, uint64_t size, void* /*sheet*/,
                          void* /*reserved1*/, void* /*reserved2*/, bool headerRow, bool indexColumn, bool singleColumn,
                          bool /*wideStrings*/) {
  try {
    if (!result || !data) return false;
    return BuiltinImport(fileType, L, result, data, size, headerRow, indexColumn, singleColumn);
  } catch (...) {
    return false;
  }
}

// Has no catch of its own: under ZOL_ExportObj the outer handler covers it, but a direct caller
// must be ready for exceptions.
bool ZOL_ExportObjCommon(int fileType, ZOL_State* L, TObject* value, const char* fileName, int* rowOrder,
                         bool headerRow, bool indexColumn) {
  return ExportCommon(fileType, L, value, fileName, rowOrder, headerRow, indexColumn);
}

bool ZOL_ExportObjCommon(int fileType, ZOL_State* L, TObject* value, const char16_t* fileName, int* rowOrder,
                         bool headerRow, bool indexColumn) {
  return ExportCommon(fileType, L, value, fileName, rowOrder, headerRow, indexColumn);
}

bool ZOL_ExportObj(int fileType, ZOL_State* L, TObject* value, const char* fileName, int* rowOrder, bool headerRow,
                   bool indexColumn) {
  try {
    return ExportFile(fileType, L, value, fileName, rowOrder, headerRow, indexColumn);
  } catch (...) {
    return false;
  }
}

bool ZOL_ExportObjW(int fileType, ZOL_State* L, TObject* value, const char16_t* fileName, int* rowOrder, bool headerRow,
                    bool indexColumn) {
  try {
    return ExportFile(fileType, L, value, fileName, rowOrder, headerRow, indexColumn);
  } catch (...) {
    return false;
  }
}

bool ImportObjFromFd(int fileType, ZOL_State* L, TObject* result, int fd, const char* name, void* sheet,
                     void* reserved1, void* reserved2, bool headerRow, bool indexColumn, bool singleColumn,
                     bool wideStrings) {
  try {
    return ImportFd(fileType, L, result, fd, name, sheet, reserved1, reserved2, headerRow, indexColumn, singleColumn,
                    wideStrings);
  } catch (...) {
    return false;
  }
}

// The type, not the extension of name, selects the writer, and a negative descriptor or a null
// name fails before anything is written.
bool ExportObjToFd(int fileType, ZOL_State* L, TObject* value, int fd, const char* name, int* rowOrder,
                   bool headerRow, bool indexColumn) {
  try {
    return ExportFd(fileType, L, value, fd, name, rowOrder, headerRow, indexColumn);
  } catch (...) {
    return false;
  }
}
