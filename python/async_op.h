#pragma once
// Asynchronous operations: one AsyncOp per call that returns an Awaitable.
//
// An operation's outcome is plain C++ state (the transport's Result, or what
// the entry point decided at once). The thread that completes it (an "io"
// thread inside the connection's reply dispatch, the "http pull" thread of a
// gateway session, both under their request-map lock, or the thread that
// cancels) never takes the GIL: it stores the reply, posts the request's
// remove, marks the operation done and drops it from the task table. The
// Python value is made by Deliver() on the event loop's thread, which holds
// the GIL, when the Awaitable finds the operation done. So no Python code ever
// runs under a request-map lock, and the outcome is handed over exactly once:
// the Awaitable calls either Deliver() or TimedOut(), once.
//
// Requests go out, are cancelled and are forgotten through the client's
// transport switch, so one road serves a TCP client and a gateway client.
//
// The client. An operation reaches its client only inside WithClient, which
// holds no lock while the client works (a send, cancel or remove may wait for
// a request-map lock whose holder waits for this operation's lock). A client
// that goes calls bye(), which waits for such a use to end; so an operation
// keeps its client pointer only while the client will still say bye to it:
// while it sits in the task table, or during its entry point. It leaves the
// table once it is done and no posted step (the remove after a reply) still
// needs the client.
//
// An operation holds no Python object: its last owner may let go on a network
// thread.
//
// Waking the loop. An await registers where its loop wants to hear of the
// outcome (WakeOnDone); Finish tells it there, without the GIL.
//
// Adding a kind: derive from AsyncOp, implement Deliver() (and TimedOut(),
// cancel() or Abandon() where the kind differs), and in the entry point either Finish() at
// once or Send() the request (or send it with ReplyCallback() and tell Sent());
// then return StartAsync(op, timeout).
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include "client/client.h"
#include "client/client_task.h"
#include "client/fork_child.h"
#include "client/result.h"
#include "python/loop_wakeup.h"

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
  // The id a request went out with (for cancels).
  void Sent(int vid) { vid_ = vid; }
  // Sends one request through the client's transport switch with the reply
  // callback (GIL released: the send takes the transport's locks). Without a
  // connection the operation completes at once as a lost request.
  void Send(Client& client, bool zip, int kind, const void* data, size_t size, const char* service);

  // The outcome as a Python object; GIL held, called at most once, after done().
  virtual py::object Deliver() = 0;
  // The outcome when the deadline passed before done(); GIL held, called at most
  // once instead of Deliver(). This one cancels the request (completing the
  // operation with status 2 unless its reply won) and delivers.
  virtual py::object TimedOut();

  // The await of this operation ended before its outcome, its coroutine cancelled or closed:
  // gives up on the request as task_cancel would (here and now, so that the operation has left
  // the task table when the cancellation reaches the caller). GIL held. Nothing by default.
  virtual void Abandon() {}
  // The Awaitable went before handing over an outcome, never awaited to the end. GIL held.
  // Nothing by default: the request goes on and completes unseen.
  virtual void Dropped() {}
  // The outcome in a child made by fork() while the operation was under way: the threads that
  // would complete it are the parent's, so it ends at once with the fork's error instead; GIL
  // held, called at most once instead of Deliver(). Deliver() as without a reply by default.
  virtual py::object ForkedOff() { return Deliver(); }
  // Made before the fork() that made this process (fork_child.h): nothing of it runs here.
  bool forked_off() const { return born_ != zolclient::ForkGeneration(); }

  // Once done, id goes to queue (the event loop that awaits wakes up). False, storing nothing,
  // when the operation is done already. Any earlier registration is replaced.
  bool WakeOnDone(std::shared_ptr<WakeQueue> queue, uint64_t id);

  int vid() const { return vid_; }

  // Marks the outcome as there and drops the operation from its client's
  // table unless a posted step still needs the client. Only the first call
  // counts; false for a later one. The caller holds a shared pointer to the
  // operation (the table's may be the last).
  bool Finish();
  // Enters the client's task table (StartAsync does it); an operation already
  // finished leaves it again at once.
  void Attach();
  // Before Finish, any thread: the await hands the outcome over no sooner than delay from now,
  // its loop going on meanwhile (a login refused during the exit: exit_logins.h).
  void HoldOutcome(std::chrono::nanoseconds delay);
  // Nanoseconds left of that hold; 0 once it has passed (or without one).
  int64_t HeldFor() const;

 protected:
  // Cancels the request with the GIL released; false when nothing waited for
  // it or the client is gone.
  bool CancelRequest();
  // Posts a cancel of the request to the I/O context (for task_cancel, under
  // the task table's lock: it takes no lock itself).
  void PostCancel();

  // Runs fn with the client, unless the client has gone or the operation has
  // left it; the client cannot go meanwhile. False when fn did not run. The
  // caller holds a shared pointer to the operation.
  template <class Fn>
  bool WithClient(Fn&& fn) {
    Client* client = Borrow();
    if (!client) return false;
    struct Back {
      AsyncOp* op;
      ~Back() { op->GiveBack(); }
    } back{this};
    fn(*client);
    return true;
  }

  // Written by the completing thread before done_ is set; read after it.
  Result reply_;
  bool replied_ = false;
  int vid_ = 0;

 private:
  void OnReply(VqClientConnection* conn, Result* reply);
  Client* Borrow();
  void GiveBack();
  void Forgotten();
  // Leaves the client's table when done and nothing needs the client any
  // more; client_mutex_ held.
  void LeaveWhenUnneeded();

  // client_, users_ and remove_pending_. Held only for bookkeeping (and the
  // task table's lock under it), never while the client works.
  std::mutex client_mutex_;
  std::condition_variable gone_;  // users_ fell to 0
  Client* client_;
  int users_ = 0;                // WithClient calls running
  bool remove_pending_ = false;  // the remove of a reply is posted, not run yet

  std::atomic<bool> done_{false};
  // The steady clock's time the outcome is held until (HoldOutcome), in nanoseconds; 0 for none.
  std::atomic<int64_t> held_until_ns_{0};
  const uint64_t born_ = zolclient::ForkGeneration();

  // Whom Finish tells; its own lock, taken by the completing thread after done_ is set.
  std::mutex wake_mutex_;
  std::shared_ptr<WakeQueue> wake_queue_;
  uint64_t wake_id_ = 0;
};

// Wraps a started operation in a new Awaitable for Python: an operation still
// running enters its client's task table; a non-zero timeout (ms) sets the
// deadline at which the Awaitable gives up with TimedOut().
Awaitable* StartAsync(const boost::shared_ptr<AsyncOp>& op, int timeout);

}  // namespace pyzol
