#include "python/async_op.h"

#include <boost/asio/post.hpp>

#include "client/io_service.h"
#include "python/awaitable.h"
#include "python/gil_release.h"

namespace pyzol {

void AsyncOp::bye() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  client_ = nullptr;
}

bool AsyncOp::Finish() {
  bool expected = false;
  if (!done_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (client_) client_->remove_task(this);
  client_ = nullptr;  // nothing of a finished operation reaches the client again
  return true;
}

// Runs where the transport completes the request, under the connection's
// request-map lock: only plain work here, the remove goes through the I/O context.
void AsyncOp::OnReply(VqClientConnection* conn, Result* reply) {
  if (done()) return;
  reply_ = std::move(*reply);
  replied_ = true;
  // A cancelled or lost request leaves nothing on the server to forget.
  if (conn && reply_.error == 0 && reply_.status == kResultNormal) {
    boost::weak_ptr<VqClientConnection> weak = boost::static_pointer_cast<VqClientConnection>(conn->shared_from_this());
    const int vid = reply_.vid;
    boost::asio::post(IOS().ios, [weak, vid] {
      if (auto c = weak.lock()) c->remove(vid);
    });
  }
  Finish();
}

ResultCallback AsyncOp::ReplyCallback() {
  boost::shared_ptr<AsyncOp> self = shared_from_this();
  return [self](VqClientConnection* conn, Result* reply) { self->OnReply(conn, reply); };
}

void AsyncOp::Sent(const boost::shared_ptr<PyClient>& conn, int vid) {
  conn_ = conn;
  vid_ = vid;
}

void AsyncOp::Send(const boost::shared_ptr<PyClient>& conn, bool zip, int kind, const void* data, size_t size,
                   const char* service) {
  int vid = 0;
  if (zip)
    conn->send_zip(kind, data, size, service, &vid, ReplyCallback());
  else
    conn->send(kind, data, size, service, &vid, ReplyCallback());
  Sent(conn, vid);
}

bool AsyncOp::CancelRequest() {
  boost::shared_ptr<PyClient> conn = conn_.lock();
  if (!conn) return false;
  ReleasedGil nogil;
  return conn->cancel(vid_) != 0;
}

void AsyncOp::PostCancel() {
  boost::weak_ptr<PyClient> conn = conn_;
  const int vid = vid_;
  boost::asio::post(IOS().ios, [conn, vid] {
    if (auto c = conn.lock()) c->cancel(vid);
  });
}

py::object AsyncOp::TimedOut() {
  CancelRequest();
  return Deliver();
}

void AsyncOp::Attach() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (!client_ || done()) return;
  client_->add_task(shared_from_this());
  // Finished meanwhile: its Finish is waiting for this lock and will find the entry gone.
  if (done()) client_->remove_task(this);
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
