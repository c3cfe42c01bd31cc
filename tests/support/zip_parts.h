#pragma once
// Packages of hand-written parts or with one part replaced, built through libzip in memory, and
// the compressed size of a part as the package's directory states it.
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zoltest {

// The parts in order, deflated.
inline std::string PackageOf(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(mem);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
  for (const auto& p : parts) {
    zip_source_t* s = zip_source_buffer(za, p.second.data(), p.second.size(), 0);
    zip_int64_t idx = zip_file_add(za, p.first.c_str(), s, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  zip_close(za);
  std::string out;
  zip_stat_t st;
  zip_source_open(mem);
  zip_source_stat(mem, &st);
  out.resize(st.size);
  zip_source_read(mem, &out[0], st.size);
  zip_source_close(mem);
  zip_source_free(mem);
  zip_error_fini(&err);
  return out;
}

// The parts with one more entry put just before or just after the part named beside (at the
// end when there is none).
inline std::vector<std::pair<std::string, std::string>> WithEntryBeside(
    const std::vector<std::pair<std::string, std::string>>& parts, const std::string& beside,
    const std::pair<std::string, std::string>& entry, bool before) {
  std::vector<std::pair<std::string, std::string>> out;
  bool placed = false;
  for (const auto& p : parts) {
    const bool here = !placed && p.first == beside;
    if (here && before) out.push_back(entry);
    out.push_back(p);
    if (here && !before) out.push_back(entry);
    placed = placed || here;
  }
  if (!placed) out.push_back(entry);
  return out;
}

inline std::string ReplacePart(const std::string& pkg, const char* name, const std::string& content) {
  zip_error_t err;
  zip_error_init(&err);
  // libzip takes the buffer over: it frees the pieces it replaces while writing.
  void* copy = std::malloc(pkg.size());
  std::memcpy(copy, pkg.data(), pkg.size());
  zip_source_t* src = zip_source_buffer_create(copy, pkg.size(), 1, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, 0, &err);
  zip_source_t* part = zip_source_buffer(za, content.data(), content.size(), 0);
  zip_file_replace(za, static_cast<zip_uint64_t>(zip_name_locate(za, name, 0)), part, 0);
  zip_close(za);
  zip_source_open(src);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_read(src, &out[0], st.size);
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// The parts in order, stored, written here rather than by libzip: many parts in time linear in
// their number, also under a sanitizer.
inline std::string StoredPackageOf(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out, dir;
  auto put = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  for (const auto& p : parts) {
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(p.second.data()), static_cast<uInt>(p.second.size())));
    uint32_t size = static_cast<uint32_t>(p.second.size()), name = static_cast<uint32_t>(p.first.size());
    uint32_t offset = static_cast<uint32_t>(out.size());
    // Local header: signature, version, flags, method 0, time, date, CRC, sizes, name, extra.
    put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    put(out, crc, 4), put(out, size, 4), put(out, size, 4), put(out, name, 2), put(out, 0, 2);
    out += p.first + p.second;
    // Its directory entry: as above after the version made by, then comment, disk, attributes
    // and the header's offset.
    put(dir, 0x02014b50, 4), put(dir, 20, 2), put(dir, 20, 2), put(dir, 0, 2), put(dir, 0, 2), put(dir, 0, 4);
    put(dir, crc, 4), put(dir, size, 4), put(dir, size, 4), put(dir, name, 2), put(dir, 0, 2), put(dir, 0, 2);
    put(dir, 0, 2), put(dir, 0, 2), put(dir, 0, 4), put(dir, offset, 4);
    dir += p.first;
  }
  uint32_t at = static_cast<uint32_t>(out.size()), n = static_cast<uint32_t>(parts.size());
  out += dir;
  put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2), put(out, n, 2), put(out, n, 2);
  put(out, static_cast<uint32_t>(dir.size()), 4), put(out, at, 4), put(out, 0, 2);
  return out;
}

// The part's compressed bytes; 0 when the package or the part cannot be read.
inline uint64_t CompressedSize(const std::string& pkg, const char* name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(pkg.data(), pkg.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  uint64_t size = 0;
  zip_stat_t st;
  if (za && zip_stat(za, name, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE)) size = st.comp_size;
  if (za)
    zip_discard(za);
  else if (src)
    zip_source_free(src);
  zip_error_fini(&err);
  return size;
}

}  // namespace zoltest
