#pragma once
// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when
// the object goes.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zoltest {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zoltest_XXXXXX";
    if (char* p = mkdtemp(&tmpl[0])) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zoltest
