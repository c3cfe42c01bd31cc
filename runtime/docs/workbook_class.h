#pragma once
// The workbook script class: a hosting script engine creates a TXls with
// TXlsPluginNew, routes method calls and property accesses to
// TXlsPluginMethod by name, and frees it with TXlsPluginFree. Method names
// reach codes through the map def_, which only the host fills (keys are
// "xls::" or "sheet::" followed by the lower-case method name).
//
// Failures the host must see (an absent property, a bad position, an unknown
// title, no package, a file not written, an unsupported code) are the
// runtime's integer exception 255; no other exception leaves the methods.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/workbook_model.h"
#include "runtime/docs/xls_read.h"
#include "runtime/base/export.h"

struct ZOL_State;
struct TObject;

ZOL_API std::unordered_map<std::string, int32_t> def_;

// def_'s code for the lower-cased prefix + name, 0 when absent.
ZOL_API int getdefine(const char* prefix, const char* name);
// Raises the integer exception 255.
ZOL_API __attribute__((noreturn)) void ErrNotSupport(void);

ZOL_API void* TXlsPluginNew(void);
ZOL_API void TXlsPluginFree(ZOL_State* L, void* xls);
// Nonzero when the call was carried out; 0 for a name without a code or a
// call that does not fit it. Codes 30 and 31 save and load the file that the
// file sandbox grants for their alias and name (runtime/services/sandbox.h),
// writing for a save and reading for a load; a refused name answers 0 and
// changes nothing. Code 28 writes the workbook as an xlsx package
// at a stream object's position, code 29 replaces it with the package that is
// the stream's whole content; both answer 0 for an argument that is no stream.
ZOL_API int TXlsPluginMethod(ZOL_State* L, TObject* self, const char* name, TObject** args, int nargs, TObject* result,
                             int isSet);

namespace zol::docs {

// Raises 255 for an operation the model refuses.
[[noreturn]] void Refuse();

// Runs a method body: integer exceptions pass to the script; memory and
// library failures become the runtime's 255, so nothing else leaves.
template <typename Fn>
int GuardedMethod(Fn fn) {
  try {
    return fn();
  } catch (int) {
    throw;
  } catch (...) {
    throw int(255);
  }
}

class TXls {
 public:
  // The workbook scripts edit and save; worksheet objects hold it weakly.
  std::shared_ptr<Workbook> book = std::make_shared<Workbook>();
  int32_t isXlsx = 1;
  // A file opened for the readers: an xls workbook, or an xlsx package's bytes; the budget of
  // its cost, which the book's reads spend, outlives the book.
  std::unique_ptr<ImportBudget> budget;
  std::unique_ptr<XlsBook> xlsBook;
  std::string xlsxBytes;

  // Opens the file at path for the readers and sets isXlsx by the suffix of
  // fileName, the name the script gave.
  bool LoadFromFile(const char* path, const char* fileName);
};

}  // namespace zol::docs
