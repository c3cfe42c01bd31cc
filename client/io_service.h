#pragma once
// The one I/O context that runs every TCP connection of the process, and the
// "io" threads that run it. Nothing starts at load: the first client starts
// one thread (init_ios), start_network_threads adds more, and the service is
// shut down exactly once (shutdown_ios), from the interpreter's exit hook, once
// the connections still writing what their ended clients owed have closed or
// had their few seconds (tcp_drain.h).
//
// The Python layer calls these with the GIL released where they may wait:
// shutdown_ios joins threads that may themselves wait for the GIL.
//
// A child made by fork() gets a service of its own, with no thread until its
// first client starts one: the parent's, whose threads are not in the child
// and whose reactor the child shares with the parent, is never run, stopped or
// destroyed there (fork_child.h).
#include <memory>
#include <mutex>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

class IOService {
 public:
  IOService();
  // The shutdown steps, then the threads still in the group are detached.
  ~IOService();
  IOService(const IOService&) = delete;
  IOService& operator=(const IOService&) = delete;

  // Adds one thread named "io" that runs the context.
  void add_thread();
  // Drops the work guard, stops the context and joins the threads, except
  // when called on one of them.
  void shutdown();
  bool on_io_thread();

  boost::asio::io_context ios;
  boost::thread_group threads;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::once_flag first_thread;  // init_ios
  std::once_flag shut_down;     // shutdown_ios
};

// The process's service; at exit it stops and joins what the exit hook has
// not, and is never destroyed (other threads may still post to it).
IOService& IOS();

// Once per service: the first "io" thread. Later calls do nothing.
void init_ios();
// n further "io" threads; nothing for n <= 0.
void start_network_threads(int n);
// Once per process (a forked child's service is shut down by the child's own call);
// from_unload tells where the call comes from.
void shutdown_ios(bool from_unload);
