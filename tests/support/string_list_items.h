#pragma once
// A string list's items as a vector, to compare a whole list in one assertion.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/classes/stringlist.h"

namespace zoltest {

inline std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

}  // namespace zoltest
