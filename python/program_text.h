#pragma once
// The ZOL program texts that function calls and queries send: settings statements, the three
// call forms, the query function and its field list. Plain text work (GBK in, GBK out), kept
// out of the binding so that it is tested on its own.
//
// Texts from outside never become code: a text spliced into a literal is escaped by the
// string-literal rules, and a function name must be a name (letters, digits, underscores,
// dots and GBK characters).
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "python/cycles.h"
#include "runtime/value/zoltext.h"

namespace util {

// 32 distinct characters of the 62 letters and digits, freshly seeded on every call.
inline std::string random_string() {
  std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device device("default");
  std::mt19937 gen(static_cast<uint32_t>(device()));
  std::shuffle(alphabet.begin(), alphabet.end(), gen);
  return alphabet.substr(0, 32);
}

}  // namespace util

namespace pyzol {

// The body of a ZOL string literal (either quote) holding the GBK bytes.
inline std::string LiteralBody(const std::string& gbk) {
  return zol::EncodeESCBytes(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size());
}

// A double as the shortest text that reads back as the same value; a whole number has no point.
inline std::string ShortestDouble(double v) { return fmt::format("{}", v); }

// A name the program may call: not empty, no leading digit, and nothing but ASCII letters,
// digits, underscores, dots and GBK characters (a lead byte 0x81-0xFE with its trail byte).
inline bool IsFunctionName(const std::string& gbk) {
  if (gbk.empty() || (gbk[0] >= '0' && gbk[0] <= '9') || gbk[0] == '.') return false;
  for (size_t i = 0; i < gbk.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(gbk[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.') continue;
    if (c < 0x81 || c == 0xFF || i + 1 == gbk.size()) return false;
    const unsigned char t = static_cast<unsigned char>(gbk[++i]);
    if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
  }
  return true;
}

// The SetSysParam statements of a call, in the order they are added, with nothing between.
class SettingStatements {
 public:
  void Text(const char* key, const std::string& gbk) {
    text_ += fmt::format("SetSysParam(\"{}\", '{}');", key, LiteralBody(gbk));
  }
  void Real(const char* key, double v) { text_ += fmt::format("SetSysParam(\"{}\", {});", key, ShortestDouble(v)); }
  void Integer(const char* key, int64_t v) { text_ += fmt::format("SetSysParam(\"{}\", {});", key, v); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// The program of a call of name (already checked) with n positional arguments read from Paras.
inline std::string CallProgram(const std::string& code, const std::string& settings, const std::string& name,
                               size_t n) {
  if (n > 0) {
    std::string args;
    for (size_t i = 0; i < n; ++i) args += fmt::format(i + 1 < n ? "Paras[{}]," : "Paras[{}]", i);
    return fmt::format(
        "program vqcode;\n\t\t\t{}\n\t\t\tBEGIN\n\t\t\t  {}\n\t\t\t  Paras:=GetSysParam(\"Paras\");\n\t\t\t  "
        "return {}({});\n\t\t\tEND.\n\t\t\t ",
        code, settings, name, args);
  }
  if (!code.empty())
    return fmt::format("program vqcode;\n\t\t\t{}\n\t\t\tBEGIN\n\t\t\t  {}\n\t\t\t  return {}();\n\t\t\tEND.\n\t\t\t ",
                       code, settings, name);
  return fmt::format("{} return {}();", settings, name);
}

// ---- queries

inline constexpr char kQueryPrefix[] = "query_";
inline constexpr char kTradeDetailsCycle[] = "成交明细";  // UTF-8

// One field of a select: the name in a single-quoted literal in brackets.
inline std::string QueryFieldItem(const std::string& gbk) { return "['" + LiteralBody(gbk) + "']"; }

inline std::string JoinFieldItems(const std::vector<std::string>& names_gbk) {
  std::string out;
  for (size_t i = 0; i < names_gbk.size(); ++i) {
    if (i) out += ',';
    out += QueryFieldItem(names_gbk[i]);
  }
  return out;
}

// A comma-separated text of names: every piece kept (empty ones too), blanks of the classic
// locale stripped from both ends.
inline std::string QueryFieldsFromText(const std::string& gbk) {
  static const char kSpace[] = " \t\n\v\f\r";
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t comma = gbk.find(',', start);
    std::string piece = gbk.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = piece.find_first_not_of(kSpace);
    piece =
        first == std::string::npos ? std::string() : piece.substr(first, piece.find_last_not_of(kSpace) - first + 1);
    names.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return JoinFieldItems(names);
}

// The field list actually selected: the given one, else the day fields for a day cycle and
// every field for the others (cycle in UTF-8).
inline std::string QueryFieldList(const std::string& given, const std::string& cycle) {
  if (!given.empty()) return given;
  return util::day_field_map.count(cycle) ? util::day_data_fields : std::string("*");
}

inline const char* QueryTable(const std::string& cycle) {
  return cycle == kTradeDetailsCycle ? "tradetable" : "markettable";
}

inline std::string QueryFunction(const std::string& name, const std::string& fields, const std::string& table) {
  return fmt::format(
      "\n\t\tfunction {}(begT, endT, stks);\n\t\tbegin\n\t\t\treturn select {} from {} datekey begT to endT of stks "
      "end;\n\t\tend;\n\t",
      name, fields, table);
}

}  // namespace pyzol
