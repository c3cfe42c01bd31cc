#pragma once
// The user's home directory.
#include <string>

namespace zol {
// $HOME when set and not empty, else the password entry's home, else "".
std::string GetHomePath();
}  // namespace zol
