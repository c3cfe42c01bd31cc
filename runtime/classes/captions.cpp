// Language number, resource texts and caption alternatives.
#include "runtime/classes/captions.h"

#include <atomic>
#include <cstring>

#include "runtime/classes/profile.h"
#include "runtime/services/configdirs.h"
#include "runtime/text/textcodec.h"
#include "runtime/base/alloc.h"

namespace {

// Negative means not read yet, which is why Vq_GetLanguageId turns a negative setting into 0
// before storing it: otherwise each call would read the files again.
std::atomic<int> languageId{-1};

constexpr size_t kResourceBuffer = 4096;

// The module directory when it differs from the configuration directory (by
// text), else null: its file is read second and wins.
const char* SecondDir(const char* first) {
  const char* module = Vq_ModulePath();
  return std::strcmp(module, first) != 0 ? module : nullptr;
}

std::string ReadResource(const std::string& file, const char* key, const char* def) {
  char buf[kResourceBuffer] = {};
  // The call is told of one byte less than the buffer holds, so the zero in the last byte survives
  // even a result that fills the rest.
  GetPrivateProfileString("Resources", key, def, buf, kResourceBuffer - 1, file.c_str());
  return buf;
}

inline bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
inline bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The first '|' at or after p that is not part of a GBK character, or null.
const char* NextBar(const char* p) {
  // A GBK trail byte can be 0x7C, the code of '|', so a pair is stepped over whole. A lead byte at
  // the very end is followed by 0, which is no trail byte, so the scan does not pass the
  // terminator.
  for (; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (IsLead(c) && IsTrail(static_cast<unsigned char>(p[1]))) {
      ++p;
      continue;
    }
    if (c == '|') return p;
  }
  return nullptr;
}

}  // namespace

int Vq_GetLanguageId(void) {
  int n = languageId.load(std::memory_order_acquire);
  if (n >= 0) return n;
  const char* dir = Vq_GetUserConfigHome(2);
  n = GetPrivateProfileInt("system", "Language", 0, (std::string(dir) + "GlobalV.ini").c_str());
  // The first answer is the default of the second read: with 2 in the first file and no entry in
  // the second, the result stays 2.
  if (const char* second = SecondDir(dir))
    n = GetPrivateProfileInt("system", "Language", n, (std::string(second) + "GlobalV.ini").c_str());
  if (n < 0) n = 0;
  languageId.store(n, std::memory_order_release);
  return n;
}

void ResetLanguageIdForTest() { languageId.store(-1); }

std::string VqGetResourceString(const char* key) {
  if (!key) return std::string();
  const char* dir = Vq_GetUserConfigHome(2);
  std::string v = ReadResource(std::string(dir) + "Resource.ini", key, key);
  if (const char* second = SecondDir(dir)) v = ReadResource(std::string(second) + "Resource.ini", key, v.c_str());
  return v;
}

std::string GetCaptionByLanguageID(const char* caption, int language) {
  if (!caption) return std::string();
  // Declared outside the block because caption points into it until the return.
  std::string resolved;
  if (caption[0] == '^' && caption[1] == '$') {
    if (!caption[2]) return std::string();
    resolved = DecodeESC(VqGetResourceString(caption + 2).c_str());
    caption = resolved.c_str();
  }
  const char* p = caption;
  // For "a|b|c", language 1 skips one bar and yields "b"; language 5 or -1 runs out of bars and
  // yields "c".
  for (int k = 0; language < 0 || k < language; ++k) {
    const char* bar = NextBar(p);
    if (!bar) return p;  // the last alternative
    p = bar + 1;
  }
  const char* bar = NextBar(p);
  return bar ? std::string(p, bar) : std::string(p);
}

char* Vq_GetCaptionByLanguageID(const char* caption, int language) {
  const std::string s = GetCaptionByLanguageID(caption, language);
  return ZOL_Strdup(s.c_str());
}

char* Vq_LanguageText(const char* caption) { return Vq_GetCaptionByLanguageID(caption, Vq_GetLanguageId()); }
