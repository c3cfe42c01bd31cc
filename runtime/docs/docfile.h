#pragma once
// Files of the document readers and writers: a whole-file read bounded before
// the first byte is taken. Names are
// operating-system paths (UTF-8 bytes on this platform). Whole-file writes use
// DataPtrSaveToFile (runtime/text/filetransfer.h).
#include <cstddef>
#include <cstdint>
#include <string>

namespace zol::docs {

// False for a missing, empty or unreadable file, or one above limit bytes.
bool ReadWholeFile(const std::string& path, std::string& out, uint64_t limit);

}  // namespace zol::docs
