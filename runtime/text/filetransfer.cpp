// Whole-file transfer through stdio in binary mode.
#include "runtime/text/filetransfer.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "runtime/text/win32emu.h"
#include "runtime/text/zolv2g.h"

namespace {

std::string Utf8Path(const char16_t* path) { return zolv2g::U16ToUTF8FromPtr(path, 0); }

}  // namespace

bool DataPtrSaveToFile(const char* path, const char* data, size_t n, bool) {
  // Null data is accepted with n of 0, which creates an empty file.
  if (!path || (!data && n)) return false;
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const size_t written = n ? std::fwrite(data, 1, n, f) : 0;
  // stdio may hold the bytes until fclose: a full disk shows only there.
  const bool closed = std::fclose(f) == 0;
  return written == n && closed;
}

bool StrSaveToFile(const char* path, std::string& s, bool) { return DataPtrSaveToFile(path, s.data(), s.size()); }

bool DataPtrSaveToFileW(const char16_t* path, const char* data, size_t n) {
  // Tested here because the conversion to UTF-8 runs before the callee can look at the path.
  if (!path) return false;
  // The temporary string lives until the call has returned, so its c_str() stays valid throughout.
  return DataPtrSaveToFile(Utf8Path(path).c_str(), data, n);
}

bool StrSaveToFileW(const char16_t* path, std::string& s) { return DataPtrSaveToFileW(path, s.data(), s.size()); }

bool StrLoadFromFile(const char* path, std::string& out, bool) {
  out.clear();
  if (!path) return false;
  const int64_t size = static_cast<int64_t>(zolv2g::GetFileSize(path));
  if (size < 1) return false;
  // The size comes from the file system and may exceed what can be allocated; both exceptions
  // become false to keep the promise not to raise.
  try {
    out.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const size_t got = std::fread(&out[0], 1, out.size(), f);
  std::fclose(f);
  if (got < out.size()) out.resize(got);
  // Compared with the size first reported, since out may just have been shrunk to what was read,
  // for instance when the file became shorter in between.
  return got == static_cast<size_t>(size);
}

bool StrLoadFromFileW(const char16_t* path, std::string& out) {
  if (!path) {
    out.clear();
    return false;
  }
  return StrLoadFromFile(Utf8Path(path).c_str(), out);
}
