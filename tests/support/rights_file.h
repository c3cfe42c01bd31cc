#pragma once
// The rights file of a test program. Referencing the INI engine links it into
// the program, and with it the readers it installs for the services.
// Its name is fixed at the first rights
// test of the process, so a program keeps one data directory ($VQ_DATA_PATH)
// for its whole run and rewrites the file's content between tests; each
// write moves the modification time on, so the INI cache sees every change.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "runtime/classes/profile.h"
#include "support/value_fixture.h"

namespace zoltest {

class RightsFile {
 public:
  static RightsFile& Get() {
    static RightsFile file;
    return file;
  }
  const std::string& dataDir() const { return dir_.path(); }
  std::string path() const { return dir_.path() + "/plugin/FileMgr.ini"; }
  void Write(const std::string& content) {
    {
      std::ofstream f(path(), std::ios::binary | std::ios::trunc);
      f << content;
    }
    struct timeval t[2];
    t[0].tv_sec = t[1].tv_sec = ++stamp_;
    t[0].tv_usec = t[1].tv_usec = 0;
    utimes(path().c_str(), t);
  }
  std::string DayLog() const { return dir_.DayLog(); }

 private:
  RightsFile() {
    static void* volatile engine;
    engine = reinterpret_cast<void*>(&GetPrivateProfileSection);
    (void)engine;
    mkdir((dir_.path() + "/plugin").c_str(), 0777);
  }
  TempDataDir dir_;
  long stamp_ = 1000000000;
};

// A folder that the alias "share" names (LinDir, then keys, one "k=v" line
// each), with an outside sibling for links to lead to, both under the data
// directory; the rights file is emptied and both go with the object.
struct ShareFolder {
  std::string dir, root, out;
  ShareFolder(const std::string& name, const std::string& keys) {
    dir = RightsFile::Get().dataDir() + "/" + name;
    root = dir + "/share";
    out = dir + "/outside";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(out);
    RightsFile::Get().Write("[share]\nLinDir=" + root + "\n" + keys);
  }
  ~ShareFolder() {
    RightsFile::Get().Write("");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ShareFolder(const ShareFolder&) = delete;
  ShareFolder& operator=(const ShareFolder&) = delete;
};

}  // namespace zoltest
