#include "client/io_service.h"

#include <atomic>
#include <mutex>

#include "client/fork_child.h"
#include "runtime/base/own_threads.h"
#include "runtime/services/threadname.h"

namespace {

// Set by the unload hook: no thread may start any more.
std::atomic<bool> unloading{false};

}  // namespace

IOService::IOService()
    : work(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          ios.get_executor())) {}

IOService::~IOService() {
  shutdown();
  // boost::thread_group deletes its threads; a joinable boost::thread is
  // detached by its destructor.
}

void IOService::add_thread() {
  zol::OwnThreadStart own;
  boost::thread* t = threads.create_thread([this] { ios.run(); });
  SetThreadName(t, "io");  // a failure leaves the thread unnamed
}

bool IOService::on_io_thread() { return threads.is_this_thread_in(); }

void IOService::shutdown() {
  // Dropping the guard of an idle context stops it at once, so "already
  // stopped" cannot mean "already joined": the threads are joined whenever
  // the caller is not one of them (joining joined threads does nothing).
  work.reset();
  ios.stop();
  if (on_io_thread()) return;
  threads.join_all();
}

IOService& IOS() {
  // The context itself is never destroyed: a thread the process does not join
  // (a daemon thread still inside a login) may post to it during exit. At exit
  // it is only stopped and its threads joined, as the destructor would.
  // In a forked child the service is a new one: the parent's threads are gone, its locks may be
  // held and its epoll instance is the parent's too.
  IOService& service = zolclient::PerProcess<IOService>();
  static struct StopAtExit {
    ~StopAtExit() { zolclient::PerProcess<IOService>().shutdown(); }
  } stopAtExit;
  return service;
}

void init_ios() {
  IOService& s = IOS();
  std::call_once(s.first_thread, [&s] {
    if (!unloading.load()) s.add_thread();
  });
}

void start_network_threads(int n) {
  if (unloading.load()) return;
  for (int i = 0; i < n; ++i) IOS().add_thread();
}

void shutdown_ios(bool) {
  IOService& s = IOS();
  std::call_once(s.shut_down, [&s] { s.shutdown(); });
}

// At unload the interpreter has finished: no thread starts any more, and the
// service (stopped by the exit hook) and the GIL are left alone.
__attribute__((destructor)) static void ios_fini() { unloading.store(true); }
