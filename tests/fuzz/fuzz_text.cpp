// Fuzz entry for the text library's parsers and scanners of outside text: the
// number parsers (integers, floats, currency, hex fields) in both widths, and
// the character-aware search and delimiter scans. Number results are checked
// against each other (narrow against UTF-16, 32 against 64 bits, a parsed
// integer written back); searches and byte-wise replacement against plain
// references; path splits and quoting against their own inverses.
// Input: one byte whose low four bits give the length of the sub, the sub,
// then the text; the numbers read the whole input as one NUL-terminated text.
//
// CI replays tests/data/fuzz/text/ through test_text_corpus. To fuzz by hand
// with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/ft && for f in runtime/*/*.cpp; do clang++ -std=c++17 -g -O1
//   -fsanitize=fuzzer-no-link,address,undefined -I. -c $f -o /tmp/ft/$(echo $f | tr / _).o; done clang++ -std=c++17 -g
//   -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_text.cpp /tmp/ft/*.o -lcrypto -lz -lboost_locale
//   -lboost_thread -lboost_filesystem -lboost_iostreams -lboost_date_time -lboost_chrono -lpthread -ldl -luuid -o
//   /tmp/ft/fuzz_text mkdir -p /tmp/ft/corpus && cp tests/data/fuzz/text/* /tmp/ft/corpus/ /tmp/ft/fuzz_text
//   -max_len=4096 -timeout=2 -rss_limit_mb=512 -workers=1 -max_total_time=600 /tmp/ft/corpus
//
// Inputs that fail go into tests/data/fuzz/text/ so that CI replays them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/text/int_format.h"
#include "runtime/text/number_parse.h"
#include "runtime/text/file_paths.h"
#include "runtime/text/string_edit.h"
#include "runtime/text/text_search.h"
#include "runtime/base/alloc.h"

namespace fuzz_text {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

inline bool SameDouble(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

inline void Numbers(const std::string& t, const std::u16string& w, bool ascii) {
  int32_t v32 = 0;
  int64_t v64 = 0;
  const bool ok32 = Vq_trystrtoint(t.c_str(), &v32);
  const bool ok64 = Vq_trystrtoint64(t.c_str(), &v64);
  if (ok32) Check(ok64 && static_cast<int32_t>(static_cast<uint64_t>(v64)) == v32);
  if (ok64) {
    char buf[24];
    Vq_Int64ToStr(v64, buf);
    int64_t back = 0;
    Check(Vq_trystrtoint64(buf, &back) && back == v64);
  }
  double f = 0, c = 0;
  const bool okf = Vq_trystrtofloat(t.c_str(), &f);
  if (okf && std::isnan(f)) Check(SameDouble(f, std::nan("")));
  const bool okc = Vq_TextToCurrencyA(t.c_str(), &c, nullptr);
  if (okc) Check(std::isfinite(c) && std::fabs(c) <= 922337203685477.5808);
  uint32_t h = 0;
  Vq_HexToInt(t.c_str(), static_cast<int>(t.size() > 16 ? 16 : t.size()), &h);
  Vq_strtobooldef(t.c_str(), true);
  if (ascii) {
    int64_t w64 = 0;
    Check(Vq_trywstrtoint64(w.c_str(), &w64) == ok64 && (!ok64 || w64 == v64));
    double wf = 0, wc = 0;
    Check(Vq_trywstrtofloat(w.c_str(), &wf) == okf && (!okf || SameDouble(wf, f)));
    Check(Vq_TextToCurrencyW(w.c_str(), &wc, nullptr) == okc && (!okc || SameDouble(wc, c)));
  }
}

// Character starts of GBK text by the byte rules, written out independently.
inline std::vector<bool> Starts(const std::string& t) {
  std::vector<bool> s(t.size() + 1, false);
  for (size_t i = 0; i < t.size();) {
    s[i] = true;
    const unsigned char c = t[i], d = i + 1 < t.size() ? t[i + 1] : 0;
    const bool pair = c >= 0x81 && c <= 0xFE && ((d >= 0x40 && d <= 0xFE && d != 0x7F) || (d >= '0' && d <= '9'));
    i += pair ? 2 : 1;
  }
  s[t.size()] = true;
  return s;
}

inline unsigned char Up(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

inline long Reference(const std::string& t, const std::string& s, bool caseless, bool aware, bool checkEnd) {
  if (t.empty() || s.empty() || s.size() > t.size()) return -1;
  const std::vector<bool> st = Starts(t);
  for (size_t i = 0; i + s.size() <= t.size(); ++i) {
    bool eq = true;
    for (size_t k = 0; k < s.size() && eq; ++k) eq = caseless ? Up(t[i + k]) == Up(s[k]) : t[i + k] == s[k];
    if (!eq) continue;
    if (aware && (!st[i] || (checkEnd && !st[i + s.size()]))) continue;
    return static_cast<long>(i);
  }
  return -1;
}

inline long At(const char* hit, const std::string& t) { return hit ? static_cast<long>(hit - t.data()) : -1; }

inline void Search(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t m = std::min<size_t>(data[0] & 15, size - 1);
  std::string sub(reinterpret_cast<const char*>(data + 1), m);
  std::string text(reinterpret_cast<const char*>(data + 1 + m), size - 1 - m);
  sub = sub.c_str();  // texts end at their first NUL
  text = text.c_str();
  const int n = static_cast<int>(text.size()), k = static_cast<int>(sub.size());
  Check(At(Vq_StrStr(text.c_str(), n, sub.c_str(), k, false), text) == Reference(text, sub, false, false, true));
  Check(At(Vq_StrStr(text.c_str(), -1, sub.c_str(), -1, true), text) == Reference(text, sub, false, true, true));
  Check(At(Vq_TextText(text.c_str(), n, sub.c_str(), k), text) == Reference(text, sub, true, true, true));
  Check(At(StrStr(text.c_str(), n, sub.c_str(), k, true, false), text) == Reference(text, sub, true, false, true));
  Check(At(Vq_AnsiStrPos(text.c_str(), sub.c_str()), text) == Reference(text, sub, false, true, false));
  // The last delimiter is the last character start holding one (a pair's
  // lead only when its trail is no delimiter).
  const std::vector<bool> st = Starts(text);
  long last = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!st[i] || sub.find(text[i]) == std::string::npos) continue;
    const bool pair = !st[i + 1];
    if (!pair || sub.find(text[i + 1]) == std::string::npos) last = static_cast<long>(i);
  }
  Check(Vq_LastDelimiter(sub.c_str(), text.c_str()) == last);
  std::u16string wt, ws;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    wt += static_cast<char16_t>(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8);
  for (unsigned char c : sub) ws += static_cast<char16_t>(c);
  Vq_TextTextW(wt.c_str(), -1, ws.c_str(), -1);
  Vq_StrStrW(wt.c_str(), -1, ws.c_str(), -1, true);
  Vq_LastDelimiterW(ws.c_str(), wt.c_str());
}

inline std::string Own(char* p) {
  std::string s = p ? p : "<null>";
  ZOL_Free(p);
  return s;
}

inline void PathsAndEditing(const std::string& sub, const std::string& text) {
  const char* t = text.c_str();
  using Split = char* (*)(const char*);
  const Split paths[3] = {Vq_ExtractFilePath, Vq_ExtractFilePathWin, Vq_ExtractFilePathPosix};
  const Split names[3] = {Vq_ExtractFileName, Vq_ExtractFileNameWin, Vq_ExtractFileNamePosix};
  const Split exts[3] = {Vq_ExtractFileExt, Vq_ExtractFileExtWin, Vq_ExtractFileExtPosix};
  using Change = char* (*)(const char*, const char*);
  const Change changes[3] = {Vq_ChangeFileExt, Vq_ChangeFileExtWin, Vq_ChangeFileExtPosix};
  for (int f = 0; f < 3; ++f) {
    char* dir = paths[f](t);
    const std::string name = Own(names[f](t));
    Check((dir ? std::string(dir) : std::string()) + name == text);  // the two halves make the whole
    ZOL_Free(dir);
    char* ext = exts[f](t);
    Check(Own(changes[f](t, ext ? ext : "")) == text);
    ZOL_Free(ext);
  }
  Own(Vq_ExtractFileDir(t));
  Own(Vq_ExtractFileDirWin(t));
  Own(Vq_ExtractFileDriveWin(t));
  Own(Vq_ExtractRelativePath(sub.c_str(), t));
  Own(Vq_ExtractRelativePathWin(sub.c_str(), t));
  // A '\\' appended after a lone lead byte would pair with it, so malformed
  // names ending in one are left out of this round trip.
  const unsigned char lastByte = text.empty() ? 0 : static_cast<unsigned char>(text.back());
  if (!IsPathDelimiter(t, static_cast<int32_t>(text.size()) - 1) && !(lastByte >= 0x81 && lastByte <= 0xFE)) {
    char* with = Vq_IncludeTrailingPathDelimiter(t);
    Check(Own(Vq_ExcludeTrailingPathDelimiter(with)) == text);
    ZOL_Free(with);
  }
  if (!text.empty()) {
    char* q = Vq_AnsiQuotedStr(t, '"');
    Check(Own(Vq_AnsiDeQuotedStr(q, '"')) == text);
    ZOL_Free(q);
  }
  Own(Vq_WrapText(t, static_cast<int32_t>(sub.size())));
  Check(Own(Vq_AdjustLineBreaks(t, 0)).find('\r') == std::string::npos);
  Own(Vq_AdjustLineBreaks(t, 1));
  if (!sub.empty()) {
    std::string want;
    for (size_t at = 0;;) {
      const size_t hit = text.find(sub, at);
      want += text.substr(at, hit == std::string::npos ? std::string::npos : hit - at);
      if (hit == std::string::npos) break;
      want += "<>";
      at = hit + sub.size();
    }
    int32_t len = -1;
    char* r = Vq_ReplaceStr(t, static_cast<int32_t>(text.size()), sub.c_str(), static_cast<int32_t>(sub.size()), "<>",
                            2, &len);
    Check(r && std::string(r, static_cast<size_t>(len)) == want);
    ZOL_Free(r);
    Own(Vq_AnsiReplaceText(t, static_cast<int32_t>(text.size()), sub.c_str(), static_cast<int32_t>(sub.size()), "", 0,
                           &len));
  }
}

inline int Run(const uint8_t* data, size_t size) {
  Search(data, size);
  if (size >= 1) {
    const size_t m = std::min<size_t>(data[0] & 15, size - 1);
    std::string sub(reinterpret_cast<const char*>(data + 1), m);
    std::string text(reinterpret_cast<const char*>(data + 1 + m), size - 1 - m);
    PathsAndEditing(sub.c_str(), text.c_str());
  }
  std::string t(reinterpret_cast<const char*>(data), size);
  t = t.c_str();  // up to the first NUL
  std::u16string w;
  for (unsigned char ch : t) w += static_cast<char16_t>(ch);
  Numbers(t, w, Ascii(t));
  return 0;
}

}  // namespace fuzz_text

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_text::Run(data, size); }
