#pragma once
// The one line a refused document import leaves in the runtime log:
// "<kind> import of <file> refused: <why>", or "<kind> import refused: <why>"
// for a text that came from no file.

namespace zol::docs {

// Writes the line; always false, so a reader may return it.
bool LogImportRefused(const char* kind, const char* fileName, const char* why);

}  // namespace zol::docs
