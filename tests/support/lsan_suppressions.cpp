// Leaks the leak checker is to pass over, linked into every test program (the checker asks for
// this function by name; an archive member would never be pulled in for it).
// glibc's newlocale() leaks its copy of LOCPATH when a locale is not found.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\nleak:__argz_create_sep\n";
}
