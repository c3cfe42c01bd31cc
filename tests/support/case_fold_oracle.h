#pragma once
// Case folding by Python's own Unicode data (tests/tools/case_fold_oracle.py, run with Debian's
// /usr/bin/python3): the oracle of the runtime's simple case folding table, which is generated
// from another source, Unicode's CaseFolding.txt.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zoltest {

// The oracle's lines for one command; empty when Python could not be run.
inline std::vector<std::string> CaseFoldOracle(const std::string& command) {
  const char* src = std::getenv("ZOL_SOURCE_DIR");
  const std::string cmd =
      "/usr/bin/python3 '" + std::string(src && *src ? src : ".") + "/tests/tools/case_fold_oracle.py' " + command;
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char line[256];
  while (std::fgets(line, sizeof line, p)) lines.push_back(line);
  if (pclose(p) != 0) lines.clear();
  return lines;
}

// Every code point whose simple fold is not itself, with its fold.
inline std::map<char32_t, char32_t> PythonSimpleCaseFolds() {
  std::map<char32_t, char32_t> folds;
  for (const std::string& line : CaseFoldOracle("simple")) {
    std::istringstream in(line);
    unsigned long cp = 0, to = 0;
    in >> std::hex >> cp >> to;
    folds[static_cast<char32_t>(cp)] = static_cast<char32_t>(to);
  }
  return folds;
}

// Two texts full case folding makes one (ß and SS, ﬁ and FI, É and é); one is true when the
// simple folding, character by character, makes them one as well (É and é, ẞ and ß).
struct FoldPair {
  std::u32string a, b;
  bool one;
};

inline std::vector<FoldPair> PythonFullFoldPairs() {
  auto text = [](const std::string& hexes) {
    std::u32string t;
    std::istringstream in(hexes);
    for (std::string cp; std::getline(in, cp, ',');) t.push_back(static_cast<char32_t>(std::stoul(cp, nullptr, 16)));
    return t;
  };
  std::vector<FoldPair> pairs;
  for (const std::string& line : CaseFoldOracle("pairs")) {
    std::istringstream in(line);
    std::string a, b;
    int one = 0;
    in >> a >> b >> one;
    pairs.push_back({text(a), text(b), one != 0});
  }
  return pairs;
}

}  // namespace zoltest
