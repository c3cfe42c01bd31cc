// A small FastCGI host for the round-trip test: linked to the FastCGI library,
// it serves requests through the runtime's CGI layer, which finds the library
// already loaded. Each answer names the method, the values of the form field
// "f" and the number of requests served. Ends after 60 s whatever happens.
#include <fcgiapp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/services/cgi.h"

int main() {
  alarm(60);
  if (const char* pidFile = getenv("ZOL_FCGI_PIDFILE")) {
    if (FILE* f = fopen(pidFile, "w")) {
      fprintf(f, "%d\n", static_cast<int>(getpid()));
      fclose(f);
    }
  }
  // Keeps the library among the program's dependencies.
  volatile auto keep = &FCGX_IsCGI;
  (void)keep;
  int served = 0;
  while (ZOL_FastCGIAccept() >= 0) {
    ++served;
    std::string out = std::string("fastcgi=") + (ZOL_IsFastCGI() ? "1" : "0") + "\n";
    char* method = zolHttpGetRequestMethod();
    out += std::string("method=") + method + "\n";
    ZOL_Free(method);
    int* lens = nullptr;
    char** heads = nullptr;
    int count = 0;
    char** values = zolHttpGetQueryValueByNameEx(nullptr, "f", &lens, &heads, &count);
    for (int i = 0; i < count; ++i) {
      out += "f=" + std::string(values[i], static_cast<size_t>(lens[i])) + "\n";
      ZOL_Free(values[i]);
      ZOL_Free(heads[i]);
    }
    ZOL_Free(values);
    ZOL_Free(lens);
    ZOL_Free(heads);
    out += "served=" + std::to_string(served) + "\n";
    ZOL_CGIWriteString(nullptr, out.c_str());
    ZOL_CGIReset();
  }
  return 0;
}
