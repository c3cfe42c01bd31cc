/*
 * Turns a named HTML file into tables by reading it whole and handing its bytes to HtmlPageToObj,
 * after a size check that keeps an oversized file out of memory.
 */
#include <sys/stat.h>

#include <string>

#include "runtime/docs/html_table.h"
#include "runtime/docs/import_refusal.h"
#include "runtime/text/filetransfer.h"
#include "runtime/value/stream/stream.h"

bool ZOL_HTMLFileToObjEx(ZOL_State* L, const char* fileName, TObject* out, bool namedAttributes,
                         bool readProcessingInstructions) {
  struct stat st;
  if (!fileName || stat(fileName, &st) != 0) return false;
  // A file exactly at the limit still passes; a larger one is refused before its content is read.
  if (static_cast<int64_t>(st.st_size) > ZOL_GetMaxStreamSize()) {
    return zol::docs::LogImportRefused("HTML", nullptr, "the file is larger than the stream size limit");
  }
  std::string bytes;
  if (!StrLoadFromFile(fileName, bytes, false)) return false;
  return HtmlPageToObj(L, bytes, out, namedAttributes, readProcessingInstructions);
}

bool ZOL_HTMLFileToObj(ZOL_State* L, const char* fileName, TObject* out, bool readProcessingInstructions) {
  return ZOL_HTMLFileToObjEx(L, fileName, out, false, readProcessingInstructions);
}
