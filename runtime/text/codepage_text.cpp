#include "runtime/text/codepage_text.h"

#include "runtime/text/codepage_names.h"
#include "runtime/text/mac_codepages.h"
#include "runtime/text/zolv2g.h"

namespace zolv2g {
namespace {

// The name iconv converts a code page under, or null for a page that holds
// no 8-bit text.
const char* IconvName(int codePage) {
  switch (codePage) {
    case 1200:
    case 1201:
    case 12000:
    case 12001:
      return nullptr;
    case 932:
      return "CP932";
    case 949:  // the name table's ISO-IR-149 is the bare 94x94 set, not these bytes
      return "CP949";
    // Apple's CJK pages differ from their bases only in a few single bytes;
    // iconv's SHIFT_JIS would read the ASCII backslash and tilde as yen and overline.
    case 10001:
      return "CP932";
    case 10002:
      return "BIG5";
    case 10003:
      return "EUC-KR";
    case 10008:
      return "GB2312";
    case 10017:
      return "MACUKRAINIAN";
    case 862:
      return "IBM862";
    default:
      return codePage < 1 ? nullptr : LocaleNameFromCodePage(codePage);
  }
}

}  // namespace

CodePageText CodePageToU16(const char* s, size_t n, int codePage) {
  CodePageText r;
  if (const char16_t* high = MacCodePageHigh(codePage)) {
    r.text.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      char16_t u = c < 0x80 ? c : high[c - 0x80];
      if (c >= 0x80 && u == 0)
        ++r.dropped;
      else
        r.text.push_back(u);
    }
    return r;
  }
  const char* name = IconvName(codePage);
  if (name && CharsetBytesToU16(s, n, name, r.text, r.dropped)) return r;
  r.converted = false;
  r.text.clear();
  r.dropped = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
      r.text.push_back(c);
    else
      ++r.dropped;
  }
  return r;
}

}  // namespace zolv2g
