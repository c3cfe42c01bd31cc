#pragma once
// One layout of links, a FIFO and a file where a folder is expected, around a
// folder that an alias names, and what each name must give; and one of GBK
// names cut in the middle of a character by a byte-wise split. Every road that
// opens files under an alias folder (the server's file commands, the script
// classes' file methods) runs the same table: they must agree.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// GBK names whose trail byte is the byte of '\' (錦 is E5 5C): each such
// character C in three names, "C.stm", "sub/C.stm" and "Cd/x.stm". A road
// that cut them at that byte would name the lead byte L as a folder; a link
// planted at every such cut-off name (root/L and root/sub/L) leads to the
// outside folder, where ".stm" and "d/x.stm" hold the outside content. Inside,
// each name holds the inside content. chars: GbkTrailBackslashChars().
inline std::vector<std::string> TrailNames(const std::vector<std::string>& chars) {
  std::vector<std::string> names;
  for (const std::string& c : chars) {
    names.push_back(c + ".stm");
    names.push_back("sub/" + c + ".stm");
    names.push_back(c + "d/x.stm");
  }
  return names;
}

// The layout for TrailNames; the outside folder must be a sibling of root.
inline bool MakeTrailLayout(const std::string& root, const std::string& out, const std::string& inside,
                            const std::string& outside, const std::vector<std::string>& chars) {
  const std::string outName = out.substr(out.rfind('/') + 1);
  bool ok = mkdir((root + "/sub").c_str(), 0777) == 0 && mkdir((out + "/d").c_str(), 0777) == 0;
  std::ofstream(out + "/.stm", std::ios::binary) << outside;
  std::ofstream(out + "/d/x.stm", std::ios::binary) << outside;
  for (const std::string& c : chars) {
    const std::string lead = c.substr(0, 1);
    ok = ok && mkdir((root + "/" + c + "d").c_str(), 0777) == 0 &&
         symlink(("../" + outName).c_str(), (root + "/" + lead).c_str()) == 0 &&
         symlink(("../../" + outName).c_str(), (root + "/sub/" + lead).c_str()) == 0;
  }
  for (const std::string& name : TrailNames(chars)) std::ofstream(root + "/" + name, std::ios::binary) << inside;
  return ok;
}

// Every name below dir (links not followed), with "/" after folders and "@"
// after links, sorted: what a road may have added shows here.
inline std::vector<std::string> TreeNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const auto t = e.symlink_status().type();
    const char* mark = t == std::filesystem::file_type::directory ? "/" : "";
    if (t == std::filesystem::file_type::symlink) mark = "@";
    names.push_back(e.path().string().substr(dir.size() + 1) + mark);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zoltest
