#pragma once
// Unicode's full case folding as Python's str.casefold() gives it, read at
// test time from Debian's /usr/bin/python3: the oracle of the runtime's table.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace zoltest {

// Every code point whose fold is not itself, with its fold; empty when Python
// could not be run.
inline std::map<char32_t, std::u32string> PythonCaseFolds() {
  const char* cmd =
      "/usr/bin/python3 -c \"import sys\n"
      "for c in range(0x110000):\n"
      "    if 0xD800 <= c < 0xE000: continue\n"
      "    f = chr(c).casefold()\n"
      "    if f != chr(c): print('%x' % c, *('%x' % ord(x) for x in f))\n\"";
  std::map<char32_t, std::u32string> folds;
  FILE* p = popen(cmd, "r");
  if (!p) return folds;
  char line[128];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    unsigned long cp = 0, to = 0;
    in >> std::hex >> cp;
    std::u32string& f = folds[static_cast<char32_t>(cp)];
    while (in >> to) f.push_back(static_cast<char32_t>(to));
  }
  if (pclose(p) != 0) folds.clear();
  return folds;
}

}  // namespace zoltest
