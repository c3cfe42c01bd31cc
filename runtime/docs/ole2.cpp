/*
 * Reads and writes OLE2 compound files, in which sectors are linked into streams by a table of
 * next-sector numbers, the FAT. open must succeed first: it checks the header, gathers the FAT,
 * loads the directory and mini FAT, and lists the entries directly under the root. readStream then
 * looks a name up in that list and follows its chain, through the FAT for large streams or the
 * mini FAT for small ones. The reader keeps a pointer to the caller's bytes, not a copy, so they
 * must outlive it. WriteCompoundFile is independent of the reader; it computes the whole layout
 * first, then fills one buffer in place.
 */
#include "runtime/docs/ole2.h"

#include <algorithm>
#include <cstring>

namespace zol::docs {
namespace {

// These markers share the value space of sector numbers but lie above it: open caps the sector
// count at 0xFFFFFFF0, so a bounds check on a FAT chain also rejects every marker except kEnd,
// which ends the chain normally.
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
// Equal in value to kFree but used for directory links, where the number is an entry index and not
// a sector.
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Assembling values byte by byte gives little-endian results on any host and needs no alignment of
// p.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  // Each byte is widened to unsigned before the shift, since a promoted int shifted by 24 could
  // reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace

// Appends one whole sector to out, so callers reading a single sector clear the buffer first. It
// returns false only for a sector number outside the file.
bool CompoundFileReader::sectorBytes(uint32_t sector, std::string& out) const {
  if (sector >= sectorCount_) return false;
  size_t ssz = size_t(1) << shift_;
  // The header fills the first sector-sized block, so sector 0 starts one sector in: with 512-byte
  // sectors, sector 2 begins at byte 1536.
  size_t at = (static_cast<size_t>(sector) + 1) << shift_;
  // A short last sector reads as if padded with zeros.
  size_t have = at < size_ ? std::min(ssz, size_ - at) : 0;
  out.append(reinterpret_cast<const char*>(data_ + at), have);
  out.append(ssz - have, '\0');
  return true;
}

// Collects the sector numbers from start up to kEnd. It fails on a link outside the table, on a
// repeated sector and on a chain longer than limit; a chain shorter than limit succeeds, so a
// caller that needs a full length checks it itself. A start of kEnd gives an empty chain.
bool CompoundFileReader::chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t limit,
                               std::vector<uint32_t>& out) const {
  out.clear();
  std::vector<bool> seen(table.size(), false);
  uint32_t s = start;
  while (s != kEnd) {
    if (s >= table.size() || seen[s] || out.size() >= limit) return false;
    seen[s] = true;
    out.push_back(s);
    s = table[s];
  }
  return true;
}

bool CompoundFileReader::open(const void* data, size_t size, std::string& message) {
  data_ = static_cast<const unsigned char*>(data);
  size_ = size;
  const unsigned char* h = data_;
  if (size < 512 || std::memcmp(h, kSignature, 8) != 0) {
    message = "not a compound file";
    return false;
  }
  shift_ = U16(h + 0x1E);
  // The mini sector shift must be 6 because readStream works with a fixed mini sector of 64 bytes.
  if (U16(h + 0x1C) != 0xFFFE || (shift_ != 9 && shift_ != 12) || U16(h + 0x20) != 6) {
    message = "bad compound file header";
    return false;
  }
  size_t ssz = size_t(1) << shift_;
  if (size <= ssz) {
    message = "compound file without sectors";
    return false;
  }
  // Rounds up so that a partial last sector counts: 1300 bytes with 512-byte sectors gives 1299 /
  // 512 = 2 sectors, the second holding 276 bytes of the file.
  uint64_t count = (size - ssz + ssz - 1) / ssz;
  sectorCount_ = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFF0u));
  miniCutoff_ = U32(h + 0x38);
  uint32_t fatSectors = U32(h + 0x2C);
  // Bounds the FAT list, and the memory reserved for it, by the real file size before the header's
  // count is used.
  if (fatSectors > sectorCount_) {
    message = "FAT larger than the file";
    return false;
  }

  // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
  std::vector<uint32_t> fatList;
  for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i) {
    uint32_t s = U32(h + 0x4C + 4 * i);
    if (s == kFree) continue;
    fatList.push_back(s);
  }
  uint32_t difat = U32(h + 0x44);
  std::vector<bool> seenDifat(sectorCount_, false);
  // The last slot of a DIFAT sector links to the next one, which leaves 127 FAT sector numbers in
  // 512 bytes or 1023 in 4096.
  size_t perSector = ssz / 4 - 1;
  std::string buf;
  while (fatList.size() < fatSectors && difat != kEnd && difat != kFree) {
    if (difat >= sectorCount_ || seenDifat[difat]) {
      message = "broken DIFAT chain";
      return false;
    }
    seenDifat[difat] = true;
    buf.clear();
    sectorBytes(difat, buf);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buf.data());
    for (size_t i = 0; i < perSector && fatList.size() < fatSectors; ++i) {
      uint32_t s = U32(p + 4 * i);
      if (s != kFree) fatList.push_back(s);
    }
    difat = U32(p + 4 * perSector);
  }
  fat_.clear();
  fat_.reserve(fatList.size() * (ssz / 4));
  for (uint32_t s : fatList) {
    buf.clear();
    if (!sectorBytes(s, buf)) {
      message = "FAT sector outside the file";
      return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buf.data());
    for (size_t i = 0; i < ssz / 4; ++i) fat_.push_back(U32(p + 4 * i));
  }
  // Drops entries for sectors past the end of the file. With fat_ no longer than the sector count,
  // every number chain accepts from it is a valid sector, which is why later sectorBytes calls on
  // such chains ignore the result.
  if (fat_.size() > sectorCount_) fat_.resize(sectorCount_);

  // Directory.
  std::vector<uint32_t> sectors;
  if (!chain(fat_, U32(h + 0x30), sectorCount_, sectors)) {
    message = "broken directory chain";
    return false;
  }
  dir_.clear();
  for (uint32_t s : sectors) {
    buf.clear();
    sectorBytes(s, buf);
    // Every 128-byte slot is kept, used or not, because the left, right and child links are
    // indexes into this sequence.
    for (size_t off = 0; off + 128 <= buf.size(); off += 128) {
      const unsigned char* e = reinterpret_cast<const unsigned char*>(buf.data()) + off;
      Entry en;
      uint16_t nameBytes = U16(e + 0x40);
      // The stored length is in bytes and counts the terminator; the cap of 32 units keeps the
      // read inside the 64-byte name field.
      size_t units = std::min<size_t>(nameBytes / 2, 32);
      if (units > 0) --units;  // the terminator
      for (size_t i = 0; i < units; ++i) en.name.push_back(static_cast<char16_t>(U16(e + 2 * i)));
      en.type = e[0x42];
      en.left = U32(e + 0x44);
      en.right = U32(e + 0x48);
      en.child = U32(e + 0x4C);
      en.start = U32(e + 0x74);
      // With 512-byte sectors only the low 32 bits of the size are taken; the high half is used
      // only with 4096-byte sectors.
      en.size = shift_ == 9 ? U32(e + 0x78) : (static_cast<uint64_t>(U32(e + 0x7C)) << 32 | U32(e + 0x78));
      dir_.push_back(std::move(en));
    }
  }
  if (dir_.empty() || dir_[0].type != 5) {
    message = "no root entry";
    return false;
  }

  // The root's children: its tree walked with an explicit stack, each entry once.
  rootChildren_.clear();
  std::vector<bool> seen(dir_.size(), false);
  std::vector<uint32_t> stack;
  if (dir_[0].child != kNoStream) stack.push_back(dir_[0].child);
  while (!stack.empty()) {
    uint32_t i = stack.back();
    stack.pop_back();
    if (i >= dir_.size() || seen[i]) {
      message = "broken directory tree";
      return false;
    }
    seen[i] = true;
    rootChildren_.push_back(i);
    // Only sibling links are followed. The child of a nested storage is not pushed, so its streams
    // stay out of rootChildren_.
    if (dir_[i].left != kNoStream) stack.push_back(dir_[i].left);
    if (dir_[i].right != kNoStream) stack.push_back(dir_[i].right);
  }

  // Mini FAT, read only when some stream needs it.
  miniFat_.clear();
  uint32_t miniStart = U32(h + 0x3C);
  if (miniStart != kEnd && miniStart != kFree) {
    if (!chain(fat_, miniStart, sectorCount_, sectors)) {
      message = "broken mini FAT chain";
      return false;
    }
    for (uint32_t s : sectors) {
      buf.clear();
      sectorBytes(s, buf);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(buf.data());
      for (size_t i = 0; i < ssz / 4; ++i) miniFat_.push_back(U32(p + 4 * i));
    }
  }
  return true;
}

const CompoundFileReader::Entry* CompoundFileReader::find(const std::u16string& name) const {
  // Type 2 marks a stream, so a storage of the same name is passed over.
  for (uint32_t i : rootChildren_)
    if (dir_[i].type == 2 && SameName(dir_[i].name, name)) return &dir_[i];
  return nullptr;
}

bool CompoundFileReader::hasStream(const std::u16string& name) const { return find(name) != nullptr; }

bool CompoundFileReader::readStream(const std::u16string& name, std::string& out, std::string& message) const {
  out.clear();
  const Entry* en = find(name);
  if (!en) {
    message = "no such stream";
    return false;
  }
  size_t ssz = size_t(1) << shift_;
  std::vector<uint32_t> sectors;
  // The cutoff from the header decides which table en->start indexes: the FAT from this size
  // upward, the mini FAT below it.
  if (en->size >= miniCutoff_) {
    // The size is compared with the file first, so the rounding cannot overflow and the reserve
    // stays bounded. The limit and the length check together demand exactly the needed number of
    // sectors: 1000 bytes in 512-byte sectors must have a chain of 2.
    if (en->size > static_cast<uint64_t>(sectorCount_) * ssz ||
        !chain(fat_, en->start, (en->size + ssz - 1) / ssz, sectors) ||
        static_cast<uint64_t>(sectors.size()) * ssz < en->size) {
      message = "broken stream chain";
      return false;
    }
    out.reserve(static_cast<size_t>(en->size));
    for (uint32_t s : sectors) sectorBytes(s, out);
    out.resize(static_cast<size_t>(en->size));
    return true;
  }
  // Small streams live in the mini stream, the root entry's regular chain.
  const Entry& root = dir_[0];
  std::string mini;
  // A chain shorter than root.size is not refused here; the bounds check on each mini sector below
  // catches a stream that reaches past what was read.
  if (root.size > static_cast<uint64_t>(sectorCount_) * ssz ||
      !chain(fat_, root.start, (root.size + ssz - 1) / ssz, sectors)) {
    message = "broken mini stream";
    return false;
  }
  for (uint32_t s : sectors) sectorBytes(s, mini);
  if (mini.size() > root.size) mini.resize(static_cast<size_t>(root.size));
  constexpr size_t kMini = 64;
  if (!chain(miniFat_, en->start, (en->size + kMini - 1) / kMini, sectors) || sectors.size() * kMini < en->size) {
    message = "broken mini stream chain";
    return false;
  }
  // The mini stream's size need not be whole mini sectors: of a stream's last
  // mini sector only the stream's own bytes must lie within it.
  for (size_t i = 0; i < sectors.size(); ++i) {
    size_t at = static_cast<size_t>(sectors[i]) * kMini;
    // A 100-byte stream takes 64 bytes from its first mini sector and 36 from its second.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kMini, en->size - i * kMini));
    if (at > mini.size() || want > mini.size() - at) {
      message = "mini sector outside the mini stream";
      return false;
    }
    // A later mini sector can still fail, so out may hold part of the stream when false is
    // returned.
    out.append(mini, at, want);
  }
  return true;
}

std::string WriteCompoundFile(const std::vector<std::pair<std::u16string, std::string>>& streamsIn) {
  constexpr size_t kSector = 512;
  constexpr uint32_t kCutoff = 4096;
  // Works on a copy because the streams are padded and sorted. The padded length is what the
  // directory records, so a 10-byte stream reads back as 4096 bytes.
  std::vector<std::pair<std::u16string, std::string>> streams = streamsIn;
  for (auto& s : streams)
    if (s.second.size() < kCutoff) s.second.resize(kCutoff, '\0');
  // Siblings ordered as the directory tree requires: shorter names first,
  // then by upper-case units.
  std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    for (size_t i = 0; i < a.first.size(); ++i) {
      char16_t x = UpperAscii(a.first[i]), y = UpperAscii(b.first[i]);
      if (x != y) return x < y;
    }
    return false;
  });

  // Sector numbers are handed out in file order: stream data from 0, then directory, FAT and
  // DIFAT.
  uint32_t dataSectors = 0;
  std::vector<uint32_t> starts;
  for (auto& s : streams) {
    starts.push_back(dataSectors);
    dataSectors += static_cast<uint32_t>((s.second.size() + kSector - 1) / kSector);
  }
  uint32_t entries = static_cast<uint32_t>(streams.size()) + 1;
  // Four 128-byte entries fit in a sector, the root's included.
  uint32_t dirSectors = (entries + 3) / 4;
  uint32_t fatSectors = 0, difatSectors = 0;
  // The FAT must also cover its own and the DIFAT's sectors, so the counts are recomputed until
  // they stop changing. For 127 data sectors and 1 directory sector, 128 sectors need 1 FAT
  // sector, that makes 129 and needs 2, and 130 still needs 2.
  for (;;) {
    uint32_t total = dataSectors + dirSectors + fatSectors + difatSectors;
    uint32_t needFat = (total + 127) / 128;
    uint32_t needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = needFat;
    difatSectors = needDifat;
  }
  uint32_t dirStart = dataSectors;
  uint32_t fatStart = dirStart + dirSectors;
  uint32_t difatStart = fatStart + fatSectors;
  uint32_t total = difatStart + difatSectors;

  // The zero fill is relied on later: name terminators and header or entry fields not written
  // explicitly stay zero.
  std::string out((static_cast<size_t>(total) + 1) * kSector, '\0');
  // Header.
  std::memcpy(&out[0], kSignature, 8);
  Put16(out, 0x18, 0x003E);
  Put16(out, 0x1A, 0x0003);
  Put16(out, 0x1C, 0xFFFE);
  Put16(out, 0x1E, 9);
  Put16(out, 0x20, 6);
  Put32(out, 0x2C, fatSectors);
  Put32(out, 0x30, dirStart);
  Put32(out, 0x38, kCutoff);
  // Padding keeps every stream at or above the cutoff, so there is no mini FAT, and the root entry
  // below has no mini stream.
  Put32(out, 0x3C, kEnd);
  Put32(out, 0x40, 0);
  Put32(out, 0x44, difatSectors ? difatStart : kEnd);
  Put32(out, 0x48, difatSectors);
  for (uint32_t i = 0; i < 109; ++i) Put32(out, 0x4C + 4 * i, i < fatSectors ? fatStart + i : kFree);

  auto sectorAt = [&](uint32_t s) { return (static_cast<size_t>(s) + 1) * kSector; };
  // Stream data.
  for (size_t i = 0; i < streams.size(); ++i)
    std::memcpy(&out[sectorAt(starts[i])], streams[i].second.data(), streams[i].second.size());
  // Directory: the root, then the streams as a chain of right siblings.
  auto putEntry = [&](uint32_t index, const std::u16string& name, uint8_t type, uint32_t right, uint32_t child,
                      uint32_t start, uint32_t size) {
    // Entry 5 lands in the second directory sector at offset 128.
    size_t at = sectorAt(dirStart + index / 4) + (index % 4) * 128;
    // Names are cut to 31 units so that the terminator still fits in the field. The length below
    // counts it in bytes: "Root Entry" gives (10 + 1) * 2 = 22.
    for (size_t i = 0; i < name.size() && i < 31; ++i) Put16(out, at + 2 * i, name[i]);
    Put16(out, at + 0x40, static_cast<uint16_t>((std::min<size_t>(name.size(), 31) + 1) * 2));
    out[at + 0x42] = static_cast<char>(type);
    out[at + 0x43] = 1;  // black
    Put32(out, at + 0x44, kNoStream);
    Put32(out, at + 0x48, right);
    Put32(out, at + 0x4C, child);
    Put32(out, at + 0x74, start);
    Put32(out, at + 0x78, size);
  };
  // Unused slots need explicit empty links, since a zero link would name entry 0, the root.
  for (uint32_t i = entries; i < dirSectors * 4; ++i) {
    size_t at = sectorAt(dirStart + i / 4) + (i % 4) * 128;
    Put32(out, at + 0x44, kNoStream);
    Put32(out, at + 0x48, kNoStream);
    Put32(out, at + 0x4C, kNoStream);
  }
  putEntry(0, u"Root Entry", 5, kNoStream, streams.empty() ? kNoStream : 1, kEnd, 0);
  for (uint32_t i = 0; i < streams.size(); ++i)
    putEntry(i + 1, streams[i].first, 2, i + 2 < entries ? i + 2 : kNoStream, kNoStream, starts[i],
             static_cast<uint32_t>(streams[i].second.size()));
  // FAT.
  auto setFat = [&](uint32_t s, uint32_t v) { Put32(out, sectorAt(fatStart + s / 128) + (s % 128) * 4, v); };
  // Everything starts as free and the used sectors are overwritten below; the entries past the end
  // of the file stay free.
  for (uint32_t s = 0; s < fatSectors * 128; ++s) setFat(s, kFree);
  for (size_t i = 0; i < streams.size(); ++i) {
    uint32_t n = static_cast<uint32_t>((streams[i].second.size() + kSector - 1) / kSector);
    for (uint32_t k = 0; k < n; ++k) setFat(starts[i] + k, k + 1 < n ? starts[i] + k + 1 : kEnd);
  }
  for (uint32_t k = 0; k < dirSectors; ++k) setFat(dirStart + k, k + 1 < dirSectors ? dirStart + k + 1 : kEnd);
  // The FAT and DIFAT sectors belong to no chain, so they carry their own markers in place of a
  // next sector.
  for (uint32_t k = 0; k < fatSectors; ++k) setFat(fatStart + k, kFatSect);
  for (uint32_t k = 0; k < difatSectors; ++k) setFat(difatStart + k, kDifSect);
  // DIFAT sectors: the FAT sectors beyond the header's 109.
  for (uint32_t k = 0; k < difatSectors; ++k) {
    size_t at = sectorAt(difatStart + k);
    for (uint32_t i = 0; i < 127; ++i) {
      // DIFAT sector 0 lists FAT sectors 109 to 235 and sector 1 starts at 236; slots past the
      // last FAT sector are marked free.
      uint32_t fatIndex = 109 + k * 127 + i;
      Put32(out, at + 4 * i, fatIndex < fatSectors ? fatStart + fatIndex : kFree);
    }
    // The 128th slot links to the next DIFAT sector, the same slot open follows when reading.
    Put32(out, at + 4 * 127, k + 1 < difatSectors ? difatStart + k + 1 : kEnd);
  }
  return out;
}

}  // namespace zol::docs
