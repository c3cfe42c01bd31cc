#pragma once
// An editable workbook from an xlsx package held in memory, and back.
#include <cstddef>
#include <string>

#include "runtime/docs/sheet_grid.h"
#include "runtime/docs/workbook_model.h"

namespace zol::docs {

// Fills out from the package; false with a message for bytes that are not a
// readable package, for damaged parts, and beyond the limits (inflated bytes
// of all parts together, cells with comments and links of all sheets).
bool ReadWorkbook(const void* data, size_t size, const ReadLimits& limits, Workbook& out, std::string& message);

// The package of a workbook: its sheets with their cells, formulas, comments
// (with the legacy drawing that shows them), links, merges, sizes and panes,
// the formats its cells use (each distinct one once), the core version and
// the calculation properties. False for a workbook without sheets and for
// texts longer than a cell holds.
bool WriteWorkbook(const Workbook& wb, std::string& out, std::string& message);

}  // namespace zol::docs
