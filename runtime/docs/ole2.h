#pragma once
// Compound files (the OLE2 container of xls workbooks): a reader that finds
// the streams under the root storage, and a writer of root streams.
//
// The reader trusts nothing: the header is checked; every FAT, DIFAT and
// mini-FAT chain is bounded by the sector count and refused when it loops;
// the directory is walked without recursion, each entry once; streams stay
// within the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zol::docs {

class CompoundFileReader {
 public:
  bool open(const void* data, size_t size, std::string& message);
  // The stream of that name directly under the root storage (ASCII letters
  // compared without regard to case); false when absent or damaged. A stream
  // may end anywhere in its last sector or mini sector.
  bool readStream(const std::u16string& name, std::string& out, std::string& message) const;
  // Whether such a stream is there, read or not.
  bool hasStream(const std::u16string& name) const;

 private:
  struct Entry {
    std::u16string name;
    uint8_t type;
    uint32_t left, right, child, start;
    uint64_t size;
  };
  const Entry* find(const std::u16string& name) const;
  bool chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t limit, std::vector<uint32_t>& out) const;
  bool sectorBytes(uint32_t sector, std::string& out) const;

  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  uint32_t shift_ = 9;
  uint32_t sectorCount_ = 0;
  uint32_t miniCutoff_ = 4096;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::vector<Entry> dir_;
  std::vector<uint32_t> rootChildren_;
};

// A version-3 compound file (512-byte sectors) holding the streams under the
// root storage. Streams shorter than the mini-stream cutoff are padded to it
// with zero bytes, so every stream lives in the regular sectors.
std::string WriteCompoundFile(const std::vector<std::pair<std::u16string, std::string>>& streams);

}  // namespace zol::docs
