#pragma once
// A package with one part's bytes replaced and stored uncompressed, so that
// mutations reach the part's reader past the zip checksums.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz_docs {

// "" when the base is no package or holds no such part.
inline std::string ReplacePart(const std::string& base, const char* partName, const uint8_t* data, size_t size) {
  zip_error_t err;
  zip_error_init(&err);
  // libzip takes the buffer over: it frees the pieces it replaces while writing.
  void* copy = std::malloc(base.size());
  std::memcpy(copy, base.data(), base.size());
  zip_source_t* src = zip_source_buffer_create(copy, base.size(), 1, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, 0, &err);
  std::string out;
  if (za) {
    zip_source_t* part = zip_source_buffer(za, data, size, 0);
    zip_int64_t idx = zip_name_locate(za, partName, 0);
    if (part && idx >= 0 && zip_file_replace(za, static_cast<zip_uint64_t>(idx), part, 0) == 0) {
      zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
      if (zip_close(za) == 0 && zip_source_open(src) == 0) {
        zip_stat_t st;
        if (zip_source_stat(src, &st) == 0) {
          out.resize(st.size);
          if (zip_source_read(src, &out[0], st.size) != static_cast<zip_int64_t>(st.size)) out.clear();
        }
        zip_source_close(src);
      }
    } else {
      if (part) zip_source_free(part);
      zip_discard(za);
    }
  }
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

}  // namespace fuzz_docs
