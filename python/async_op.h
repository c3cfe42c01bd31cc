#pragma once
// Asynchronous operations: one AsyncOp per call that returns an Awaitable.
//
// An operation's outcome is plain C++ state (the transport's Result, or what
// the entry point decided at once). The thread that completes it (an "io"
// thread inside the connection's reply dispatch, under its request-map lock,
// or the thread that cancels) never takes the GIL: it stores the reply, posts
// the request's remove, marks the operation done and drops it from the task
// table. The Python value is made by Deliver() on the event loop's thread,
// which holds the GIL, when the Awaitable finds the operation done. So no
// Python code ever runs under a request-map lock, and the outcome is handed
// over exactly once: the Awaitable calls either Deliver() or TimedOut(), once.
//
// An operation holds no Python object: its last owner may let go on a network
// thread.
//
// Adding a kind: derive from AsyncOp, implement Deliver() (and TimedOut() or
// cancel() where the kind differs), and in the entry point either Finish() at
// once or send the request with ReplyCallback() and tell Sent() (or Send() it);
// then return StartAsync(op, timeout).
#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include "client/client.h"
#include "client/client_task.h"
#include "client/result.h"

namespace pyzol {

namespace py = pybind11;

class Awaitable;

class AsyncOp : public ClientTask, public boost::enable_shared_from_this<AsyncOp> {
 public:
  explicit AsyncOp(Client* client) : client_(client) {}
  ~AsyncOp() override = default;
  AsyncOp(const AsyncOp&) = delete;
  AsyncOp& operator=(const AsyncOp&) = delete;

  bool done() const override { return done_.load(std::memory_order_acquire); }
  int cancel() override { return 0; }
  void bye() override;

  // The callback a request of this operation is sent with: it keeps the
  // first reply, posts the request's remove and completes the operation.
  ResultCallback ReplyCallback();
  // The connection and id a request went out with (for cancels).
  void Sent(const boost::shared_ptr<PyClient>& conn, int vid);
  // Sends one request on conn with the reply callback (GIL released: the send
  // takes the connection's locks). A connection that is already broken
  // completes the operation at once with error 1.
  void Send(const boost::shared_ptr<PyClient>& conn, bool zip, int kind, const void* data, size_t size,
            const char* service);

  // The outcome as a Python object; GIL held, called at most once, after done().
  virtual py::object Deliver() = 0;
  // The outcome when the deadline passed before done(); GIL held, called at most
  // once instead of Deliver(). This one cancels the request (completing the
  // operation with status 2 unless its reply won) and delivers.
  virtual py::object TimedOut();

  int vid() const { return vid_; }

  // Marks the outcome as there and drops the operation from its client's
  // table. Only the first call counts; false for a later one. The caller
  // holds a shared pointer to the operation (the table's may be the last).
  bool Finish();
  // Enters the client's task table unless already done (StartAsync does it).
  void Attach();

 protected:
  // Cancels the request with the GIL released; false when nothing waited for it.
  bool CancelRequest();
  // Posts a cancel of the request to the I/O context (for task_cancel).
  void PostCancel();

  // The client, while it lives; under client_mutex_. The operation's own
  // steps that touch the client hold the lock, so a dying client waits.
  std::mutex client_mutex_;
  Client* client_;

  // Written by the completing thread before done_ is set; read after it.
  Result reply_;
  bool replied_ = false;
  int vid_ = 0;
  boost::weak_ptr<PyClient> conn_;

 private:
  void OnReply(VqClientConnection* conn, Result* reply);

  std::atomic<bool> done_{false};
};

// Wraps a started operation in a new Awaitable for Python: an operation still
// running enters its client's task table; a non-zero timeout (ms) sets the
// deadline at which the Awaitable gives up with TimedOut().
Awaitable* StartAsync(const boost::shared_ptr<AsyncOp>& op, int timeout);

}  // namespace pyzol
