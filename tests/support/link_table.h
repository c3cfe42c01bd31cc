#pragma once
// One layout of links, a FIFO and a file where a folder is expected, around a
// folder that an alias names, and what each name must give. Every road that
// opens files under an alias folder (the server's file commands, the script
// classes' file methods) runs the same table: they must agree.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace zoltest {

struct LinkCase {
  const char* name;
  bool reads;   // reading gives the inside file
  bool writes;  // writing lands inside
};

// root/sub/data.stm holds inside, out/data.stm holds outside; true when made.
inline bool MakeLinkLayout(const std::string& root, const std::string& out, const std::string& inside,
                           const std::string& outside) {
  bool ok = mkdir((root + "/sub").c_str(), 0777) == 0 && mkdir((root + "/sub/deep").c_str(), 0777) == 0 &&
            mkfifo((root + "/sub/fifo.stm").c_str(), 0666) == 0;
  std::ofstream(root + "/sub/data.stm", std::ios::binary) << inside;
  std::ofstream(out + "/data.stm", std::ios::binary) << outside;
  std::ofstream(root + "/file") << "a file where a folder is expected";
  const struct {
    const char* at;
    std::string target;
  } links[] = {
      {"abs", out},
      {"up", "../" + out.substr(out.rfind('/') + 1)},
      {"in", "sub"},
      {"sub/climb", "../../" + out.substr(out.rfind('/') + 1)},
      {"sub/back", "../sub"},
      {"sub/deep/far", "../../../" + out.substr(out.rfind('/') + 1)},
      {"leafout", "../" + out.substr(out.rfind('/') + 1) + "/data.stm"},
      {"leafin", "sub/data.stm"},
      {"leafabs", root + "/sub/data.stm"},
      {"dlink", out},
  };
  for (const auto& l : links) ok = ok && symlink(l.target.c_str(), (root + "/" + l.at).c_str()) == 0;
  return ok;
}

// The outside folder must be a sibling of root for the relative links.
inline const std::vector<LinkCase>& LinkCases() {
  static const std::vector<LinkCase> cases = {
      {"sub/data.stm", true, true},
      {"in/data.stm", true, true},  // links that stay inside are followed
      {"sub/back/data.stm", true, true},
      {"leafin", true, true},
      {"abs/data.stm", false, false},  // a link out, at every position
      {"up/data.stm", false, false},
      {"sub/climb/data.stm", false, false},
      {"sub/deep/far/data.stm", false, false},
      {"leafout", false, false},
      {"leafabs", false, false},  // absolute, though it names a file inside
      {"dlink/secret.stm", false, false},
      {"sub/fifo.stm", false, false},  // refused without blocking
      {"file/data.stm", false, false},
  };
  return cases;
}

}  // namespace zoltest
