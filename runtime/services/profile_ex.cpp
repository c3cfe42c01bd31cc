/*
 * Passes profile reads and writes to functions installed at run time, and behaves as if files were
 * missing until they are there. The functions sit in atomics that each call loads afresh, so a
 * later installation takes effect at the next call. A counter tells callers when something they
 * read earlier may be out of date. The Ex functions lay an alternate file over a main one by
 * reading twice.
 */
#include "runtime/services/profile_ex.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zol {

namespace {

// These start out null by constant initialization, so readers installed from another file's static
// initializer are not wiped later.
std::atomic<decltype(ProfileReaders::readString)> gReadString{nullptr};
std::atomic<decltype(ProfileReaders::readInt)> gReadInt{nullptr};
std::atomic<decltype(ProfileReaders::readSection)> gReadSection{nullptr};
std::atomic<ProfileWriter> gWriter{nullptr};
std::atomic<uint64_t> gWrites{0};

}  // namespace

void InstallProfileReaders(const ProfileReaders& readers) {
  gReadString.store(readers.readString, std::memory_order_release);
  gReadInt.store(readers.readInt, std::memory_order_release);
  gReadSection.store(readers.readSection, std::memory_order_release);
  // Counted after the stores, so a caller who sees the new count also sees the new readers.
  NoteProfileWrite();
}

void NoteProfileWrite() { gWrites.fetch_add(1, std::memory_order_acq_rel); }
uint64_t ProfileWrites() { return gWrites.load(std::memory_order_acquire); }

void InstallProfileWriter(ProfileWriter writer) { gWriter.store(writer, std::memory_order_release); }

bool WriteProfileString(const char* section, const char* key, const char* value, const char* file) {
  auto fn = gWriter.load(std::memory_order_acquire);
  return fn && fn(section, key, value, file) != 0;
}

uint32_t ReadProfileString(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                           const char* file) {
  if (auto fn = gReadString.load(std::memory_order_acquire)) return fn(section, key, def, buffer, size, file);
  // As for a missing file.
  if (!def) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  // The result is the full length even when the copy is cut: def "abcdef" with size 4 leaves "abc"
  // and returns 6.
  const size_t n = strlen(def);
  if (buffer && size) {
    const size_t copy = n < size ? n : size - 1;
    memmove(buffer, def, copy);
    buffer[copy] = 0;
  }
  return static_cast<uint32_t>(n);
}

int ReadProfileInt(const char* section, const char* key, int def, const char* file) {
  if (auto fn = gReadInt.load(std::memory_order_acquire)) return fn(section, key, def, file);
  return def;
}

std::vector<std::pair<std::string, std::string>> ReadProfileSection(const char* section, const char* file) {
  std::vector<std::pair<std::string, std::string>> out;
  auto fn = gReadSection.load(std::memory_order_acquire);
  if (!fn || !section || !file) return out;
  std::vector<char> buf(16384);
  uint32_t used = 0;
  for (;;) {
    used = fn(section, buf.data(), static_cast<uint32_t>(buf.size()), file);
    // A full buffer may have dropped lines: ask again with more room.
    if (used + 1 < buf.size() || buf.size() >= (64u << 20)) break;
    // Grows fourfold from 16 KiB up to 64 MiB, where even a full buffer is accepted as it is.
    buf.assign(buf.size() * 4, 0);
  }
  // Keeps the parse inside the buffer whatever count the reader returned.
  if (used > buf.size()) used = static_cast<uint32_t>(buf.size());
  for (size_t i = 0; i < used;) {
    const char* line = buf.data() + i;
    const size_t len = strnlen(line, used - i);
    i += len + 1;
    if (len == 0) continue;
    const char* eq = static_cast<const char*>(memchr(line, '=', len));
    if (!eq) continue;
    // Splits at the first '=', so "a=b=c" gives a and b=c; nothing is trimmed here and repeated
    // keys are kept.
    out.emplace_back(std::string(line, eq - line), std::string(eq + 1, line + len - eq - 1));
  }
  return out;
}

}  // namespace zol

namespace ZOL {

unsigned GetPrivateProfileStringEx(const char* section, const char* key, const char* def, char* buffer, unsigned size,
                                   const char* file, const char* alternateFile) {
  unsigned n = zol::ReadProfileString(section, key, def, buffer, size, file);
  if (n != 0 || (def && *def)) {
    if (!alternateFile) return n;
    // What the main file gave (or the default) is the alternate file's default.
    std::string first = buffer && size ? std::string(buffer, strnlen(buffer, size)) : std::string(def ? def : "");
    // With a in the main file and b in the alternate one the result is b; without the key in the
    // alternate it stays a.
    return zol::ReadProfileString(section, key, first.c_str(), buffer, size, alternateFile);
  }
  // Nothing was found and there is no default, so asking the same file again could only repeat
  // that.
  if (!alternateFile || alternateFile == file || (file && strcmp(alternateFile, file) == 0)) return 0;
  return zol::ReadProfileString(section, key, def, buffer, size, alternateFile);
}

int GetPrivateProfileIntEx(const char* section, const char* key, int def, const char* file, const char* alternateFile) {
  char dtext[16];
  snprintf(dtext, sizeof dtext, "%d", def);
  char buf[33] = {0};
  unsigned n = zol::ReadProfileString(section, key, dtext, buf, 32, file);
  if (alternateFile) {
    std::string first(buf, strnlen(buf, 32));
    n = zol::ReadProfileString(section, key, first.c_str(), buf, 32, alternateFile);
  }
  if (n == 0) return def;
  errno = 0;
  char* end = nullptr;
  long v = strtol(buf, &end, 10);
  // The whole text must be a number that fits int: "12x" gives def, and so does "3000000000",
  // which a 64-bit long holds without ERANGE.
  if (end == buf || *end != 0 || errno == ERANGE || v < INT_MIN || v > INT_MAX) return def;
  return static_cast<int>(v);
}

}  // namespace ZOL
