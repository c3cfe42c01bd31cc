#pragma once
// Whole files for the document readers and writers: a read bounded before the
// first byte is taken, an all-or-nothing write, and the directories of a path.
// Names are operating-system paths (UTF-8 bytes on this platform).
#include <cstddef>
#include <cstdint>
#include <string>

namespace zol::docs {

// False for a missing, empty or unreadable file, or one above limit bytes.
bool ReadWholeFile(const std::string& path, std::string& out, uint64_t limit);
// Creates or truncates the file; true only when every byte reached it and it
// closed cleanly.
bool WriteWholeFile(const std::string& path, const void* data, size_t size);
// Creates every missing directory above the file (the part before the last
// '/'); a bare name does nothing. Failures are left to the write that follows.
void MakeParentDirs(const std::string& path);

}  // namespace zol::docs
