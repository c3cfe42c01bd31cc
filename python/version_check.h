#pragma once
#include <cctype>
#include <cstring>

namespace pyzol {

// The interpreter's version text must start with the "major.minor" the module
// was built for and must not go on with another digit ("3.1" must refuse "3.11").
inline bool PythonVersionCompatible(const char* runtime, const char* compiled) {
  if (!runtime || !compiled) return false;
  size_t n = std::strlen(compiled);
  if (std::strncmp(runtime, compiled, n) != 0) return false;
  return !std::isdigit(static_cast<unsigned char>(runtime[n]));
}

}  // namespace pyzol
