#include <sys/stat.h>

#include <string>

#include "runtime/docs/html_table.h"
#include "runtime/docs/import_budget.h"
#include "runtime/text/filetransfer.h"
#include "runtime/value/stream/stream.h"

bool ZOL_HTMLFileToObjEx(ZOL_State* L, const char* fileName, TObject* out, bool namedAttributes,
                         bool readProcessingInstructions) {
  struct stat st;
  if (!fileName || stat(fileName, &st) != 0) return false;
  if (static_cast<int64_t>(st.st_size) > ZOL_GetMaxStreamSize()) return false;
  std::string bytes;
  if (!StrLoadFromFile(fileName, bytes, false)) return false;
  zol::docs::ImportBudget budget(L, bytes.size(), zol::docs::ImportBudget::kMarkupPerByte);
  uint64_t tree = SpendHtmlPage(budget, bytes.data(), bytes.size());
  if (!tree) return false;
  HtmlParser::TDocument* doc = HtmlBytesToDOM(bytes, readProcessingInstructions, &budget);
  return HtmlDocumentToObj(L, doc, out, namedAttributes, budget, tree);
}

bool ZOL_HTMLFileToObj(ZOL_State* L, const char* fileName, TObject* out, bool readProcessingInstructions) {
  return ZOL_HTMLFileToObjEx(L, fileName, out, false, readProcessingInstructions);
}
