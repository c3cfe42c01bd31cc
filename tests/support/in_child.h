#pragma once
// Runs a test body in a child process, for limits and identities that must
// not touch the test program itself.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zoltest {

// Runs the body in a child process (as the user nobody when started as root);
// the child's exit code is the number of failed checks, 200 when it died.
inline int InChild(bool asNobody, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace zoltest
