#pragma once
// Runs code in a forked child (for process-wide state: start-up, signals,
// exits) and waits for it with a deadline, killing it when it overruns.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zoltest {

struct ChildResult {
  int status = -1;
  double seconds = 0;
  bool timedOut = false;
  bool Exited(int code) const { return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool Signalled(int sig) const { return !timedOut && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

inline ChildResult WaitChild(pid_t pid, double limitSeconds) {
  ChildResult r;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    pid_t w = waitpid(pid, &r.status, WNOHANG);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (w == pid) return r;
    if (r.seconds > limitSeconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &r.status, 0);
      r.timedOut = true;
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// body's answer is the child's exit status; the child never returns into the
// test framework.
inline ChildResult RunInChild(const std::function<int()>& body, double limitSeconds = 20) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return WaitChild(pid, limitSeconds);
}

// The body in a child (as the user nobody when asNobody and started as root);
// its answer, the number of failed checks, is the result; 200 when the child
// died or overran.
inline int InChild(bool asNobody, const std::function<int()>& body) {
  ChildResult r = RunInChild([&] {
    if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 100;
    return body();
  });
  return !r.timedOut && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 200;
}

}  // namespace zoltest
