/*
 * Runs a Python server as a child process and talks to it over two pipes, one line each way, and
 * ends a test process that overruns its time. The first line the child prints carries its ports;
 * later lines are taken as replies to JSON commands, so each command is followed by reading one
 * line. Stop asks the child to quit before it resorts to killing it.
 */
#include "support/loopback_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zoltest {

namespace {

std::string ServerScript() {
  const char* root = getenv("ZOL_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/server/zolserver.py";
}

}  // namespace

LoopbackServer::LoopbackServer() : LoopbackServer("127.0.0.1", 0) {}

LoopbackServer::LoopbackServer(const std::string& host, unsigned short port, bool quiet) { Start(host, port, quiet); }

LoopbackServer::LoopbackServer(Deferred) : deferred_(true) {}

void LoopbackServer::Start(const std::string& host, unsigned short port, bool quiet) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::string script = ServerScript();
  const std::string portText = std::to_string(port);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // With in[1] left open the child would itself be a writer of its stdin and never see end of
    // file there.
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", script.c_str(), "--port", portText.c_str(), "--host", host.c_str(),
          "--control", (char*)nullptr);
    // Reached when execl fails; the pipe closes with the child, so the parent's ReadLine returns
    // empty without waiting out its 20 s.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  // Writing to a dead child then fails with EPIPE instead of ending the test program; this holds
  // for the whole process.
  signal(SIGPIPE, SIG_IGN);
  std::string first = ReadLine(20000);
  // The leading quote keeps "gateway_port" from matching; the 8 added below is the length of this
  // search text.
  size_t at = first.find("\"port\": ");
  if (at == std::string::npos) {
    if (!quiet) ADD_FAILURE() << "loopback server did not start: " << first;
    return;
  }
  port_ = static_cast<unsigned short>(atoi(first.c_str() + at + 8));
  at = first.find("\"gateway_port\": ");
  if (at != std::string::npos) gateway_port_ = static_cast<unsigned short>(atoi(first.c_str() + at + 16));
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Stop() {
  if (pid_ <= 0) return;
  if (to_ >= 0) {
    Control("{\"cmd\": \"stop\"}", 3000);
    close(to_);
    to_ = -1;
  }
  // Reaped within a bounded time, killed otherwise.
  for (int i = 0; i < 300; ++i) {
    // 300 tries 10 ms apart give the child about 3 s.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    usleep(10000);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (from_ >= 0) close(from_);
  from_ = -1;
}

std::string LoopbackServer::ReadLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Buffered text is searched before the deadline is checked, and what follows the newline stays
    // for the next call.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || from_ < 0) return "";
    pollfd p{from_, POLLIN, 0};
    // After a timeout or an interrupted poll the time left is worked out afresh, so the deadline
    // does not move.
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t n = read(from_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, size_t(n));
  }
}

std::string LoopbackServer::Control(const std::string& json, int timeoutMs) {
  Started();
  if (to_ < 0) return "";
  std::string line = json + "\n";
  if (write(to_, line.data(), line.size()) != ssize_t(line.size())) return "";
  return ReadLine(timeoutMs);
}

std::string LoopbackServer::MustControl(const std::string& json, int timeoutMs) {
  std::string reply = Control(json, timeoutMs);
  EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << json << " -> " << reply.substr(0, 2000);
  return reply;
}

int LoopbackServer::Count(const std::string& reply) {
  size_t at = reply.find("\"count\": ");
  // A reply holding "count": 12 gives 12; one without the field gives -1.
  return at == std::string::npos ? -1 : atoi(reply.c_str() + at + 9);
}

struct Watchdog::State {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t;
};

Watchdog::Watchdog(int seconds) : state_(new State) {
  State* s = state_;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  s->t = std::thread([s, seconds, name] {
    std::unique_lock<std::mutex> lock(s->m);
    // The predicate covers spurious wake-ups and a done set before the wait began.
    if (!s->cv.wait_for(lock, std::chrono::seconds(seconds), [s] { return s->done; })) {
      fprintf(stderr, "watchdog: %s ran longer than %d s\n", name.c_str(), seconds);
      fflush(stderr);
      _exit(3);
    }
  });
}

Watchdog::~Watchdog() {
  {
    // Released before join, since the thread needs the mutex to leave its wait.
    std::lock_guard<std::mutex> lock(state_->m);
    state_->done = true;
  }
  state_->cv.notify_all();
  state_->t.join();
  delete state_;
}

}  // namespace zoltest
