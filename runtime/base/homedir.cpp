/*
 * Looks up the home directory in the environment first, then in the password database.
 */
#include "runtime/base/homedir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zol {

std::string GetHomePath() {
  const char* h = getenv("HOME");
  if (h && *h) return h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  // pw_dir points into buf, so it is copied into the returned string.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return std::string();
}

}  // namespace zol
