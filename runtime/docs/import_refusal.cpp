#include "runtime/docs/import_refusal.h"

#include "runtime/base/failurelog.h"
#include "runtime/docs/shown_name.h"
#include "runtime/value/guards.h"

namespace zol::docs {

bool LogImportRefused(const char* kind, const char* fileName, const char* why) {
  if (fileName)
    WriteToLog(fmtstring::format("%s import of %s refused: %s", kind, ShownFileName(fileName), why).c_str());
  else
    WriteToLog(fmtstring::format("%s import refused: %s", kind, why).c_str());
  return false;
}

}  // namespace zol::docs
