#pragma once
// Packages with one part replaced, rebuilt through libzip in memory, and the compressed size of
// a part as the package's directory states it.
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zoltest {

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
