#pragma once
// GBK names that the conversion to a UTF-8 alias's file names would cut, and
// a layout around the alias folder where each cut name leads somewhere: the
// converter drops a lead byte without its trail byte and a 0xFF, and reads a
// lone 0x80 as a character GBK does not have. Python's gbk codec
// (gbk_table.h) says which names are GBK; every road must refuse the others.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/gbk_table.h"

namespace zoltest {

// The UTF-8 form of a GBK name by Python's gbk codec; false where the codec
// refuses it.
inline bool PythonGbkToUtf8(const std::vector<uint32_t>& table, const std::string& gbk, std::string& utf8) {
  utf8.clear();
  for (size_t i = 0; i < gbk.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(gbk[i]);
    uint32_t cp = c;
    if (c >= 0x80) {
      if (c == 0x80 || c == 0xFF || i + 1 == gbk.size()) return false;
      const unsigned char t = static_cast<unsigned char>(gbk[++i]);
      if (t < 0x40 || t == 0xFF) return false;
      cp = table[size_t(c - 0x81) * 191 + (t - 0x40)];
      if (cp == 0) return false;
    }
    if (cp < 0x80) {
      utf8 += char(cp);
    } else if (cp < 0x800) {
      utf8 += char(0xC0 | (cp >> 6));
      utf8 += char(0x80 | (cp & 0x3F));
    } else {
      utf8 += char(0xE0 | (cp >> 12));
      utf8 += char(0x80 | ((cp >> 6) & 0x3F));
      utf8 += char(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

struct CutName {
  std::string gbk;
  std::string utf8;  // empty: not GBK, to be refused
};

// For every lead byte L: "xL.stm" (L before '.'), "dL/x.stm" (before '/', the
// cut leads into the folder d), "aL/x.stm" (the cut leads out through the
// link a), "dL\x.stm" (before '\' unless L and 0x5C make a character, one
// name then); "x\x80.stm", "x\xFF.stm", "x\xA1" (a lead byte last) and
// ".\xA1./.\xFF./x.stm" (a cut that climbs twice); and "\x81\x40.stm", GBK.
// Empty when the codec's table is missing.
inline std::vector<CutName> Utf8CutNames() {
  const std::vector<uint32_t> table = PythonGbkTable();
  std::vector<CutName> out;
  if (table.empty()) return out;
  std::vector<std::string> names = {"x\x80.stm", "x\xFF.stm", "x\xA1", ".\xA1./.\xFF./x.stm", "\x81\x40.stm"};
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    const std::string l(1, char(lead));
    for (const std::string& n : {"x" + l + ".stm", "d" + l + "/x.stm", "a" + l + "/x.stm", "d" + l + "\\x.stm"})
      names.push_back(n);
  }
  for (const std::string& n : names) {
    CutName c{n, ""};
    if (!PythonGbkToUtf8(table, n, c.utf8)) c.utf8.clear();
    out.push_back(c);
  }
  return out;
}

// root/d/x.stm and root/x.stm hold inside; root/a links to the outside
// folder (a sibling of root), whose x.stm holds outside. True when made.
inline bool MakeCutLayout(const std::string& root, const std::string& out, const std::string& inside,
                          const std::string& outside) {
  const std::string outName = out.substr(out.rfind('/') + 1);
  const bool ok = mkdir((root + "/d").c_str(), 0777) == 0 && symlink(("../" + outName).c_str(), (root + "/a").c_str()) == 0;
  std::ofstream(root + "/d/x.stm", std::ios::binary) << inside;
  std::ofstream(root + "/x.stm", std::ios::binary) << inside;
  std::ofstream(out + "/x.stm", std::ios::binary) << outside;
  return ok;
}

}  // namespace zoltest
