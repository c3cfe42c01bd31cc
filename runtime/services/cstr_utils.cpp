/*
 * Small parsers and editors for NUL-terminated text that mostly work without allocating. The
 * editing ones compact or cut the caller's buffer in place, so the text must be writable and is
 * changed afterwards. split hands out pointers into that buffer, which must outlive them, while
 * read_buf and get_minto_extfile copy their pieces into containers.
 */
#include "runtime/services/cstr_utils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/base/zol_os.h"

namespace ZOL {

char* chomp(char* s) {
  ZOL_OS::chomp(s);
  return s;
}

char* chomp_all(char* s) {
  if (!s) return s;
  char* w = s;
  // The write position never passes the read position, so one buffer serves both.
  for (char* r = s; *r; ++r)
    if (*r != '\r' && *r != '\n') *w++ = *r;
  *w = 0;
  return s;
}

// The result may point past the start of the buffer, so an owner must keep the original pointer
// for freeing.
char* zol_trim(char* s) {
  if (!s) return s;
  size_t n = strlen(s);
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = 0;
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

int zol_replaceblank(char* s) {
  if (!s) return 0;
  char* w = s;
  for (char* r = s; *r;) {
    if (r[0] == '\\' && r[1] == 'b') {
      *w++ = ' ';
      r += 2;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
  return 0;
}

int split(int sep, char* text, int keepEmpty, char** parts, int maxParts) {
  if (!text || !*text || !parts || maxParts < 1) return 0;
  int count = 0;
  char* p = text;
  for (;;) {
    if (!keepEmpty) {
      while (*p == sep) ++p;
      if (!*p) return count;
    }
    // A separator at the very end yields no last empty piece: "a,,b," gives a, "", b with
    // keepEmpty and a, b without.
    ++count;
    char* next = strchr(p, sep);
    if (!next) {
      parts[count - 1] = p;
      return count;
    }
    *next = 0;
    parts[count - 1] = p;
    p = next + 1;
    if (count >= maxParts || !*p) return count;
  }
}

void read_buf(std::vector<std::string>& out, char* text, int sep) {
  if (!text) return;
  char* p = text;
  for (;;) {
    char* next = strchr(p, sep);
    if (next) *next = 0;
    if (*p) out.emplace_back(p);
    if (!next) return;
    p = next + 1;
  }
}

int find_int(const char* text, int value) {
  if (!text) return 0;
  const char* p = text;
  while (*p) {
    if (!isdigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    const char* start = p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    const size_t n = static_cast<size_t>(p - start);
    // A longer run is skipped whole. A minus sign is not read, so "-5" matches 5, while 4294967295
    // matches -1.
    if (n <= 11) {
      const long long v = strtoll(std::string(start, n).c_str(), nullptr, 10);
      if (static_cast<int>(static_cast<uint32_t>(v)) == value) return 1;
    }
  }
  return 0;
}

int regular(char* pattern, char* text) {
  if (!pattern || !text) return pattern && !*pattern ? 1 : 0;
  const char* p = pattern;
  const char* t = text;
  for (; *p; ++p) {
    switch (*p) {
      case '%':
        if (!isdigit(static_cast<unsigned char>(*t))) return 0;
        ++t;
        break;
      case '*':
        return 1;
      case '?':
        if (!*t) return 0;
        ++t;
        break;
      case '$':
        return *t ? 0 : 1;
      default:
        // At the end of text this compares with NUL and fails, so t never runs past it.
        if (tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*t))) return 0;
        ++t;
    }
  }
  return 1;
}

int get_date(char* text) {
  if (!text) return 0;
  const size_t n = strlen(text);
  auto field = [&](size_t at, size_t len) {
    return static_cast<int>(strtol(std::string(text + at, len).c_str(), nullptr, 10));
  };
  // Four digits, sign, two digits, sign, two digits, sign make 14 bytes; 2024, 03 and 05 give
  // 20240305. Later bytes are ignored.
  if (n >= 14 && memcmp(text + 4, "\xC4\xEA", 2) == 0 && memcmp(text + 8, "\xD4\xC2", 2) == 0 &&
      memcmp(text + 12, "\xC8\xD5", 2) == 0)
    return field(0, 4) * 10000 + field(6, 2) * 100 + field(10, 2);
  if (n == 8) return field(0, 4) * 10000 + field(4, 2) * 100 + field(6, 2);
  return 0;
}

void get_minto_extfile(char* text, std::map<std::string, std::string>& out) {
  if (!text || !*text) return;
  char* p = text;
  for (;;) {
    char* next = strchr(p, ';');
    if (next) *next = 0;
    char* open = strchr(p, '(');
    char* close = strchr(p, ')');
    // An item failing this test is skipped; a repeated name keeps its last value.
    const bool counts = open && close && open != p && open < close && open - p <= 6;
    if (counts) {
      *close = 0;
      *open = 0;
      out[p] = open + 1;
    } else if (!next) {
      return;
    }
    if (!next) return;
    p = next + 1;
  }
}

}  // namespace ZOL
