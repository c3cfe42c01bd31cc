#pragma once
// Cycle names of market data (GBK) and their codes, and the default field
// list of day-level queries. Code 2999 is the arbitrary cycle, whose length
// in seconds goes beside the code.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace util {

constexpr int kCycleCount = 33;
constexpr int kArbitraryCycle = 2999;

inline const char* const gCycleList[kCycleCount] = {
    "\xc8\xd5\xcf\xdf",                  // 日线
    "\xd6\xdc\xcf\xdf",                  // 周线
    "\xd4\xc2\xcf\xdf",                  // 月线
    "\xbc\xbe\xcf\xdf",                  // 季线
    "\xb0\xeb\xc4\xea\xcf\xdf",          // 半年线
    "\xc4\xea\xcf\xdf",                  // 年线
    "1\xb7\xd6\xd6\xd3\xcf\xdf",         // 1分钟线
    "2\xb7\xd6\xd6\xd3\xcf\xdf",         // 2分钟线
    "3\xb7\xd6\xd6\xd3\xcf\xdf",         // 3分钟线
    "5\xb7\xd6\xd6\xd3\xcf\xdf",         // 5分钟线
    "10\xb7\xd6\xd6\xd3\xcf\xdf",        // 10分钟线
    "15\xb7\xd6\xd6\xd3\xcf\xdf",        // 15分钟线
    "20\xb7\xd6\xd6\xd3\xcf\xdf",        // 20分钟线
    "30\xb7\xd6\xd6\xd3\xcf\xdf",        // 30分钟线
    "40\xb7\xd6\xd6\xd3\xcf\xdf",        // 40分钟线
    "60\xb7\xd6\xd6\xd3\xcf\xdf",        // 60分钟线
    "120\xb7\xd6\xd6\xd3\xcf\xdf",       // 120分钟线
    "\xb3\xc9\xbd\xbb\xc3\xf7\xcf\xb8",  // 成交明细
    "1\xc3\xeb\xcf\xdf",                 // 1秒线
    "2\xc3\xeb\xcf\xdf",                 // 2秒线
    "3\xc3\xeb\xcf\xdf",                 // 3秒线
    "4\xc3\xeb\xcf\xdf",                 // 4秒线
    "5\xc3\xeb\xcf\xdf",                 // 5秒线
    "6\xc3\xeb\xcf\xdf",                 // 6秒线
    "10\xc3\xeb\xcf\xdf",                // 10秒线
    "12\xc3\xeb\xcf\xdf",                // 12秒线
    "15\xc3\xeb\xcf\xdf",                // 15秒线
    "20\xc3\xeb\xcf\xdf",                // 20秒线
    "30\xc3\xeb\xcf\xdf",                // 30秒线
    "\xb0\xeb\xc3\xeb\xcf\xdf",          // 半秒线
    "\xc8\xce\xd2\xe2\xd6\xdc\xc6\xda",  // 任意周期
    "\xc6\xda\xbb\xf5"
    "30\xb7\xd6\xd6\xd3\xcf\xdf",  // 期货30分钟线
    "\xc6\xda\xbb\xf5"
    "60\xb7\xd6\xd6\xd3\xcf\xdf",  // 期货60分钟线
};

inline const int32_t gCycleValue[kCycleCount] = {0,    202,  203,  303,  306,  312,  1,    2,    3,    5,    10,
                                                 15,   20,   30,   40,   60,   120,  1011, 2001, 2002, 2003, 2004,
                                                 2005, 2006, 2010, 2012, 2015, 2020, 2030, 2998, 2999, 3030, 3060};

// The day-or-longer cycles (UTF-8), for which a query without fields selects
// day_data_fields.
inline const std::map<std::string, int> day_field_map = {
    {"日线", 1}, {"周线", 1}, {"月线", 1}, {"季线", 1}, {"半年线", 1}, {"年线", 1},
};

inline const std::string day_data_fields =
    " [\"StockID\"], [\"StockName\"], [\"date\"], [\"price\"], [\"open\"], [\"close\"], [\"high\"], [\"low\"], "
    "[\"vol\"], [\"amount\"], [\"cjbs\"], [\"yclose\"], [\"syl1\"], [\"syl2\"] ";

// A GBK cycle name to its code, or -1. Beside the table's names, a number
// with the suffix s/S (or none) is that many seconds and with d/D that many
// days, both as the arbitrary cycle; seconds (when not null) receives the length.
inline int findCycleByName(const char* name, int32_t* seconds) {
  if (!name) return -1;
  for (int i = 0; i < kCycleCount; ++i)
    if (strcmp(name, gCycleList[i]) == 0) return gCycleValue[i];
  const size_t n = strlen(name);
  if (n == 0) return -1;
  if (n > 1)
    for (size_t i = 0; i + 1 < n; ++i)
      if (name[i] < '0' || name[i] > '9') return -1;
  const char last = name[n - 1];
  int64_t length;
  if ((last >= '0' && last <= '9') || last == 's' || last == 'S')
    length = strtoll(name, nullptr, 10);
  else if (last == 'd' || last == 'D')
    length = strtoll(name, nullptr, 10) * 86400;
  else
    return -1;
  // A length beyond 32 bits is held at the largest one rather than wrapped.
  if (length > INT32_MAX || length < 0) length = INT32_MAX;
  if (seconds) *seconds = int32_t(length);
  return kArbitraryCycle;
}

// A cycle code to its GBK name, or null.
inline const char* findNameByCycle(int code) {
  if (code == 0) return gCycleList[0];
  for (int i = 1; i < kCycleCount; ++i)
    if (gCycleValue[i] == code) return gCycleList[i];
  return nullptr;
}

}  // namespace util
