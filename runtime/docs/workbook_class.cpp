#include "runtime/docs/workbook_class.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/classes/native_class.h"
#include "runtime/classes/stream_text.h"
#include "runtime/docs/docfile.h"
#include "runtime/docs/shown_name.h"
#include "runtime/docs/excel_impexp.h"
#include "runtime/docs/import_budget.h"
#include "runtime/docs/workbook_io.h"
#include "runtime/docs/xlsx_package.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/services/sandbox.h"
#include "runtime/services/stream_classes.h"
#include "runtime/text/filetransfer.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"

std::unordered_map<std::string, int32_t> def_;

int getdefine(const char* prefix, const char* name) {
  std::string key;
  for (const char* p : {prefix, name})
    for (; p && *p; ++p) key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  auto it = def_.find(key);
  return it == def_.end() ? 0 : it->second;
}

void ErrNotSupport(void) { throw int(255); }

namespace zol::docs {

void Refuse() { throw int(255); }

bool TXls::LoadFromFile(const char* path, const char* fileName) {
  isXlsx = IsXlsxName(fileName) ? 1 : 0;
  xlsBook.reset();
  xlsxBytes.clear();
  budget.reset();
  ReadLimits limits = DefaultReadLimits();
  std::string bytes;
  bool read = ReadWholeFile(path, bytes, limits.maxInflated);
  // The file's cost is bounded by its bytes, as an import's: the budget lives as long as the
  // book that reads from it.
  auto fileBudget = std::make_unique<ImportBudget>(nullptr, read ? bytes.size() : 0);
  limits.budget = fileBudget.get();
  if (!isXlsx) {
    if (!read) return false;
    auto book = std::make_unique<XlsBook>();
    try {
      if (!book->open(bytes.data(), bytes.size(), limits)) return false;
    } catch (const ImportRefused&) {
      return false;
    }
    budget = std::move(fileBudget);
    xlsBook = std::move(book);
    return true;
  }
  // An xlsx package counts as open when its workbook part can be read.
  std::string error = "cannot read the file";
  if (read) {
    ImportBudget::Charging charging(limits.budget);
    XlsxPackage pkg(bytes.data(), bytes.size(), limits.maxInflated, limits.budget);
    std::vector<XlsxPackage::Relationship> rels;
    std::string part;
    // A package that holds a part twice is refused as an import refuses it: readers disagree
    // over which copy it means.
    const bool twice = pkg.isOpen() && pkg.holdsANameTwice();
    if (!twice && pkg.isOpen() && pkg.relationships("", rels)) {
      for (const auto& r : rels)
        if (RelTypeIs(r.type, "officeDocument")) {
          std::string xml;
          if (pkg.readPart(r.target, xml)) {
            xlsxBytes = std::move(bytes);
            return true;
          }
        }
    }
    error = pkg.isOpen() && !twice ? "no workbook in the package" : pkg.error();
  }
  std::printf("!!! xlsx open %s error %s\n", ShownFileName(fileName), error.c_str());
  std::fflush(stdout);
  return false;
}

namespace {

bool IsText(const TObject* v) { return ZOL_StringCheck(v); }

std::string TextOf(const TObject* v) {
  const char* s = ZOL_AsString(v);
  if (!s) return std::string();
  int64_t n = ZOL_StringLen(v);
  return n > 0 ? std::string(s, static_cast<size_t>(n)) : std::string(s);
}

// The file of a save (code 30) or load (code 31) as the sandbox grants it to
// the script's user for the alias and name (the copies borrow the arguments'
// contents); false when refused.
bool Granted(ZOL_State* L, TObject** args, zol::SandboxFile& file, bool load) {
  TObject pair[2];
  for (int i = 0; i < 2; ++i) {
    std::memcpy(static_cast<void*>(&pair[i]), args[i], sizeof(TObject));
    pair[i].own = ZOL_OWN_BORROWED;
  }
  return file.Grant(L, pair, 2, load, nullptr, false) == 1;
}

std::vector<std::string> SplitTitles(const std::string& gbk) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= gbk.size()) {
    size_t end = gbk.find(';', start);
    if (end == std::string::npos) end = gbk.size();
    if (end > start) out.push_back(GbkToUtf8(gbk.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

int Method(ZOL_State* L, TXls& x, int code, TObject** args, int nargs, TObject* result, int isSet) {
  Workbook& wb = *x.book;
  switch (code) {
    case 1:
      if (isSet) ErrNotSupport();
      ZOL_SetInt(L, result, static_cast<int32_t>(wb.active));
      return 1;
    case 19:
      ZOL_SetInt(L, result, static_cast<int32_t>(x.xlsBook ? x.xlsBook->sheetCount() : wb.sheets.size()));
      return 1;
    case 21: {
      if (isSet) {
        wb.hasVersion = true;
        wb.version = std::to_string(ZOL_AsInt(result));
        return 1;
      }
      char* end = nullptr;
      long v = wb.hasVersion ? std::strtol(wb.version.c_str(), &end, 10) : 0;
      if (!wb.hasVersion || end == wb.version.c_str()) Refuse();
      ZOL_SetInt(L, result, static_cast<int32_t>(v));
      return 1;
    }
    case 23:
      return nargs > 0 ? 1 : 0;
    case 24:
      wb.insertSheet(wb.sheets.size(), wb.freeTitle());
      return 1;
    case 25:
    case 26: {
      if (nargs < 2) return 0;
      if (ZOL_IntCheck(args[0])) {
        int32_t n = ZOL_AsInt(args[0]);
        if (code == 25) {
          if (n < 0 || static_cast<size_t>(n) > wb.sheets.size()) Refuse();
          wb.insertSheet(static_cast<size_t>(n), wb.freeTitle());
        } else {
          if (n < 0 || static_cast<size_t>(n) >= wb.sheets.size()) Refuse();
          wb.removeSheet(static_cast<size_t>(n));
        }
        ZOL_SetInt(L, args[1], 1);
        return 1;
      }
      if (!IsText(args[0])) return 0;
      std::vector<std::string> titles = SplitTitles(TextOf(args[0]));
      // Every title is checked before the first change, so a refused list changes nothing. A
      // title added is checked against those before it in the list as against the book's own.
      TitleSet taken;
      if (code == 25)
        for (const auto& ws : wb.sheets) taken.add(ws->title);
      for (size_t k = 0; k < titles.size(); ++k) {
        if (code == 25) {
          if (!Workbook::validTitle(titles[k], taken)) Refuse();
          taken.add(titles[k]);
          continue;
        }
        for (size_t j = 0; j < k; ++j)
          if (titles[j] == titles[k]) Refuse();
        if (wb.indexOf(titles[k]) < 0) Refuse();
      }
      int32_t done = 0;
      for (const std::string& t : titles) {
        if (code == 25)
          wb.insertSheet(wb.sheets.size(), t);
        else
          wb.removeSheet(static_cast<size_t>(wb.indexOf(t)));
        ++done;
      }
      ZOL_SetInt(L, args[1], done);
      return 1;
    }
    case 27:
      wb.clear();
      return 1;
    case 28: {
      // Any stream object: the runtime's own stream classes (Any values) as
      // well as the host's stream objects.
      TAbsStream* stream = nullptr;
      if (nargs < 1 || !ZOL_isStream(L, args[0], &stream)) return 0;
      std::string bytes, message;
      if (!WriteWorkbook(wb, bytes, message) || !StreamWriteAll(stream, bytes.data(), bytes.size())) Refuse();
      return 1;
    }
    case 29: {
      TAbsStream* stream = nullptr;
      if (nargs < 1 || !ZOL_isStream(L, args[0], &stream)) return 0;
      // The whole content, bounded as a file's: read from the start, and its cost bounded by
      // its bytes as an import's.
      ReadLimits limits = DefaultReadLimits();
      const int64_t size = ZOL_StreamGetSize(stream);
      if (size < 0 || static_cast<uint64_t>(size) > limits.maxInflated) Refuse();
      ZOL_StreamSetPosition(stream, 0);
      std::string bytes, message;
      if (!StreamReadRest(stream, bytes)) Refuse();
      ImportBudget budget(nullptr, bytes.size(), ImportBudget::kWorkbookPerByte);
      limits.budget = &budget;
      Workbook loaded;
      if (!ReadWorkbook(bytes.data(), bytes.size(), limits, loaded, message)) Refuse();
      wb = std::move(loaded);
      return 1;
    }
    case 30: {
      if (nargs < 2 || !IsText(args[0]) || !IsText(args[1])) return 0;
      // Nothing fills an xls workbook here: saving one would replace a file
      // with an empty workbook.
      if (!x.isXlsx) return 0;
      // Under an alias the file is opened below its folder and replaced whole;
      // a name refused there answers 0 with nothing written.
      zol::SandboxFile file;
      if (!Granted(L, args, file, false)) return 0;
      std::string bytes, message;
      if (!WriteWorkbook(wb, bytes, message)) Refuse();
      if (!file.OpenReplace()) return 0;
      if (!DataPtrSaveToFile(file.name().c_str(), bytes.data(), bytes.size()) || !file.Commit()) Refuse();
      return 1;
    }
    case 31: {
      if (nargs < 2 || !IsText(args[0]) || !IsText(args[1])) return 0;
      zol::SandboxFile file;
      bool ok = Granted(L, args, file, true) && file.OpenRead() &&
                x.LoadFromFile(file.name().c_str(), TextOf(args[1]).c_str());
      ZOL_SetInt(L, result, ok ? 1 : 0);
      return ok ? 1 : 0;
    }
    case 32:
      if (isSet && nargs >= 1) {
        wb.hasCalcPr = true;
        wb.calcId = static_cast<uint32_t>(ZOL_AsInt(args[0]));
        return 1;
      }
      ZOL_SetInt(L, result, static_cast<int32_t>(wb.calcId));
      return 1;
    default:
      if ((code >= 2 && code <= 18) || code == 20 || code == 22) ErrNotSupport();
      return 0;
  }
}

}  // namespace
}  // namespace zol::docs

void* TXlsPluginNew(void) {
  try {
    return new zol::docs::TXls();
  } catch (...) {
    return nullptr;
  }
}

void TXlsPluginFree(ZOL_State*, void* xls) { delete static_cast<zol::docs::TXls*>(xls); }

int TXlsPluginMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                     int isSet) {
  int code = getdefine("xls::", name);
  if (code <= 0 || code > 32) return 0;
  _TAny* any = self ? ZOL_GetAny(self) : nullptr;
  auto* x = any ? static_cast<zol::docs::TXls*>(ZOL_GetDataFromAny(any)) : nullptr;
  if (!x) return 0;
  return zol::docs::GuardedMethod([&] { return zol::docs::Method(L, *x, code, args, nargs, result, isSet); });
}
