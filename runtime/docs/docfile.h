#pragma once
// Files of the document readers and writers: a whole-file read bounded before
// the first byte is taken, or the same file taken piece by piece. Names are
// operating-system paths (UTF-8 bytes on this platform). Whole-file writes use
// DataPtrSaveToFile (runtime/text/filetransfer.h).
#include <cstddef>
#include <cstdint>
#include <string>

namespace zol::docs {

// A regular, non-empty file of at most limit bytes, read in pieces. The size
// is fixed when it opens: a file that grows later is read up to that size, one
// that shrinks fails the read.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();
  // False for a missing, empty or unreadable file, or one above limit bytes.
  bool Open(const std::string& path, uint64_t limit);
  // The same for a file already open for reading (kept open by its owner; it
  // is read from its start through a descriptor of its own).
  bool Open(int fd, uint64_t limit);
  uint64_t Size() const { return size_; }
  // Up to cap bytes into dst: their count, 0 once the size was read, -1 when
  // the file ends early or cannot be read.
  int64_t Read(char* dst, size_t cap);

 private:
  int fd_ = -1;
  uint64_t size_ = 0, done_ = 0;
};

// False for a missing, empty or unreadable file, or one above limit bytes.
bool ReadWholeFile(const std::string& path, std::string& out, uint64_t limit);
bool ReadWholeFile(int fd, std::string& out, uint64_t limit);

}  // namespace zol::docs
