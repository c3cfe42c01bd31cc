#pragma once
// The name a file is shown by in the messages of its import or export. A
// manager that takes only names is handed one that leads to the caller's
// descriptor ("/proc/self/fd/N/leaf"), which tells a reader nothing; while a
// ShownName lives, that name stands on its thread for the one the program
// knows the file by (for a peer's request, the alias's folder and the name).
#include <string>

namespace zol::docs {

class ShownName {
 public:
  ShownName(std::string link, std::string shown);
  ~ShownName();
  ShownName(const ShownName&) = delete;
  ShownName& operator=(const ShownName&) = delete;

 private:
  std::string link_, shown_;
  const ShownName* outer_;
  friend const char* ShownFileName(const char* fileName);
};

// fileName, or the name it stands for on this thread; null stays null.
const char* ShownFileName(const char* fileName);

}  // namespace zol::docs
