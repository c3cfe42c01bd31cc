#include "runtime/docs/number_format_kind.h"

#include <cctype>
#include <vector>

#include "runtime/docs/workbook_model.h"

namespace zol::docs {

namespace {

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

SerialKind FormatCodeKind(const std::string& code) {
  // The date and time letters of the first section, one token per run of a letter.
  std::vector<char> tokens;
  bool elapsed = false;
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
      inner = Lower(inner);
      if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
          (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
        elapsed = true;
      i = close;
      continue;
    }
    if (c == 'a' && Lower(code.substr(i, 5)) == "am/pm") {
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
  // A duration counts no days from any epoch, even beside a date's letters.
  if (elapsed) return SerialKind::kElapsed;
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
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || id == 45 || id == 47 || id == 55 || id == 56)
    return SerialKind::kTime;
  if (id == 46) return SerialKind::kElapsed;  // [h]:mm:ss
  return SerialKind::kNumber;
}

double ImportedNumber(double value, SerialKind kind, bool date1904) {
  if (!date1904) return value;
  // A clock time of a day or more shows a date and time of the 1904 count; below a day it is
  // only a time of day, the same in either system.
  const bool dated = kind == SerialKind::kDate || (kind == SerialKind::kTime && value >= 1.0);
  return dated ? SerialToDate(value, true) : value;
}

}  // namespace zol::docs
