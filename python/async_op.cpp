/*
 * Carries an asynchronous request from sending to its outcome across the network, I/O and Python
 * threads. Send passes the callback to the client, OnReply stores the reply and posts the
 * server-side remove, and Finish marks the operation done and wakes the waiting loop.
 * client_mutex_ guards the link to the client, and wake_mutex_ separately guards whom to wake.
 */
#include "python/async_op.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/post.hpp>

#include "client/io_service.h"
#include "python/awaitable.h"
#include "python/gil_release.h"

namespace pyzol {

// Clearing client_ first makes each later Borrow fail, so users_ can only fall while this waits.
// The wait gives up the mutex, which GiveBack needs.
void AsyncOp::bye() {
  std::unique_lock<std::mutex> lock(client_mutex_);
  client_ = nullptr;
  gone_.wait(lock, [this] { return users_ == 0; });
}

Client* AsyncOp::Borrow() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (!client_) return nullptr;
  ++users_;
  return client_;
}

void AsyncOp::GiveBack() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (--users_ == 0) gone_.notify_all();
  LeaveWhenUnneeded();
}

void AsyncOp::Forgotten() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  remove_pending_ = false;
  LeaveWhenUnneeded();
}

// Finish, GiveBack, Forgotten and Attach all try this, so whichever removes the last obstacle
// takes the operation out. The cleared client_ keeps it from happening twice.
void AsyncOp::LeaveWhenUnneeded() {
  if (!client_ || !done() || users_ != 0 || remove_pending_) return;
  client_->remove_task(this);
  client_ = nullptr;  // nothing of a finished operation reaches the client again
}

bool AsyncOp::Finish() {
  bool expected = false;
  if (!done_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    LeaveWhenUnneeded();
  }
  std::shared_ptr<WakeQueue> queue;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    // Moved out under the lock so that Notify runs without holding it.
    queue = std::move(wake_queue_);
    id = wake_id_;
  }
  if (queue) queue->Notify(id);
  return true;
}

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void AsyncOp::HoldOutcome(std::chrono::nanoseconds delay) { held_until_ns_.store(SteadyNs() + delay.count()); }

int64_t AsyncOp::HeldFor() const {
  const int64_t until = held_until_ns_.load();
  if (until == 0) return 0;
  return std::max<int64_t>(0, until - SteadyNs());
}

bool AsyncOp::WakeOnDone(std::shared_ptr<WakeQueue> queue, uint64_t id) {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  // Checked under the lock: a Finish that set done_ before has taken (or will find) nothing.
  if (done()) return false;
  wake_queue_ = std::move(queue);
  wake_id_ = id;
  return true;
}

// Runs where the transport completes the request, under its request-map
// lock: only plain work here, the remove goes through the I/O context.
void AsyncOp::OnReply(VqClientConnection*, Result* reply) {
  if (done()) return;
  reply_ = std::move(*reply);
  replied_ = true;
  // A cancelled or lost request leaves nothing on the server to forget.
  if (Answered(reply_)) {
    bool pending;
    {
      std::lock_guard<std::mutex> lock(client_mutex_);
      // Set before Finish runs, so that its attempt to leave the table is put off until Forgotten;
      // otherwise the posted step would find no client for remove_vid.
      pending = remove_pending_ = client_ != nullptr;
    }
    if (pending) {
      boost::shared_ptr<AsyncOp> self = shared_from_this();
      const int vid = reply_.vid;
      boost::asio::post(IOS().ios, [self, vid] {
        self->WithClient([vid](Client& c) { c.remove_vid(vid); });
        self->Forgotten();
      });
    }
  }
  Finish();
}

ResultCallback AsyncOp::ReplyCallback() {
  boost::shared_ptr<AsyncOp> self = shared_from_this();
  // The captured pointer keeps the operation alive for as long as the callback exists, even
  // outside the task table.
  return [self](VqClientConnection* conn, Result* reply) { self->OnReply(conn, reply); };
}

void AsyncOp::Send(Client& client, bool zip, int kind, const void* data, size_t size, const char* service) {
  int vid = 0;
  if (zip)
    client.send_zip_impl(kind, data, size, service, &vid, ReplyCallback());
  else
    client.send_impl(kind, data, size, service, &vid, ReplyCallback());
  // The reply may arrive before this line runs, which is why OnReply takes the id from the reply
  // and not from vid_.
  Sent(vid);
}

bool AsyncOp::CancelRequest() {
  const int vid = vid_;
  bool cancelled = false;
  // The GIL is released before WithClient takes any lock, so a thread holding one of those locks
  // is not kept waiting for Python.
  ReleasedGil nogil;
  WithClient([&](Client& c) { cancelled = c.cancel_vid(vid) != 0; });
  return cancelled;
}

void AsyncOp::PostCancel() {
  boost::shared_ptr<AsyncOp> self = shared_from_this();
  boost::asio::post(IOS().ios, [self] {
    const int vid = self->vid_;
    self->WithClient([vid](Client& c) { c.cancel_vid(vid); });
  });
}

py::object AsyncOp::TimedOut() {
  CancelRequest();
  return Deliver();
}

void AsyncOp::Attach() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (!client_) return;
  // Adding and the check for done share one hold of client_mutex_: a Finish on another thread
  // either set done_ in time to be seen here, or finds the operation in the table afterwards.
  client_->add_task(shared_from_this());
  // Finished already: out again unless its remove is still to run.
  LeaveWhenUnneeded();
}

Awaitable* StartAsync(const boost::shared_ptr<AsyncOp>& op, int timeout) {
  op->Attach();
  auto* awaitable = new Awaitable(op);
  if (timeout != 0) {
    boost::shared_ptr<AsyncOp> held = op;
    awaitable->set_deadline(timeout, [held] { return held->TimedOut(); });
  }
  return awaitable;
}

}  // namespace pyzol
