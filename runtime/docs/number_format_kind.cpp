#include "runtime/docs/number_format_kind.h"

#include <cctype>
#include <vector>

#include "runtime/docs/workbook_model.h"

namespace zol::docs {

SerialKind FormatCodeKind(const std::string& code) {
  // The date and time letters of the first section, one token per run of a letter.
  std::vector<char> tokens;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
    if (c == ';') break;
    if (c == '"') {
      size_t close = code.find('"', i + 1);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      size_t close = code.find(']', i + 1);
      if (close == std::string::npos) break;
      std::string inner = code.substr(i + 1, close - i - 1);
      for (char& ch : inner) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
          (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
        tokens.push_back(inner[0] == 'm' ? 'n' : inner[0]);  // [m] is always minutes
      i = close;
      continue;
    }
    if (c == 'a' && (code.compare(i, 5, "AM/PM") == 0 || code.compare(i, 5, "am/pm") == 0)) {
      i += 4;
      continue;
    }
    if (c == 'a' && i + 2 < code.size() && code[i + 1] == '/' &&
        std::tolower(static_cast<unsigned char>(code[i + 2])) == 'p') {
      i += 2;
      continue;
    }
    if (c != 'd' && c != 'm' && c != 'y' && c != 'h' && c != 's') continue;
    if (tokens.empty() || tokens.back() != c || i == 0 || std::tolower(static_cast<unsigned char>(code[i - 1])) != c)
      tokens.push_back(c);
  }
  bool date = false, time = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    char t = tokens[k];
    if (t == 'm') {
      bool minute = (k > 0 && tokens[k - 1] == 'h') || (k + 1 < tokens.size() && tokens[k + 1] == 's');
      (minute ? time : date) = true;
    } else if (t == 'd' || t == 'y') {
      date = true;
    } else {
      time = true;
    }
  }
  return date ? SerialKind::kDate : time ? SerialKind::kTime : SerialKind::kNumber;
}

SerialKind BuiltinFormatKind(uint32_t id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) || id == 57 ||
      id == 58)
    return SerialKind::kDate;
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || (id >= 45 && id <= 47) || id == 55 || id == 56)
    return SerialKind::kTime;
  return SerialKind::kNumber;
}

double ImportedNumber(double value, SerialKind kind, bool date1904) {
  return date1904 && kind == SerialKind::kDate ? SerialToDate(value, true) : value;
}

}  // namespace zol::docs
