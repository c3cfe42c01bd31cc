#include "net/connection.h"

#include <errno.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/fork_sockets.h"

namespace asio = boost::asio;
using boost::system::error_code;

shared_const_buffer::shared_const_buffer(const std::string& data) : shared_const_buffer(data.data(), data.size()) {}

shared_const_buffer::shared_const_buffer(const void* data, size_t size)
    : bytes_(std::make_shared<std::vector<unsigned char>>(static_cast<const unsigned char*>(data),
                                                          static_cast<const unsigned char*>(data) + size)),
      view_(bytes_->empty() ? nullptr : bytes_->data(), bytes_->size()),
      length_(size) {}

shared_const_buffer shared_const_buffer::tail(size_t offset) const {
  shared_const_buffer rest;
  rest.bytes_ = bytes_;
  rest.view_ = view_ + offset;
  rest.length_ = rest.view_.size();
  return rest;
}

std::string vqnet_category::message(int value) const {
  switch (value) {
    case vqnet_invalid_head:
      return "invalid head.";
    case vqnet_invalid_packet:
      return "invalid packet";
    default:
      return "error.";
  }
}

const vqnet_category vqnet_cat;

Connection::Connection(asio::io_context& io, Handler& handler)
    : socket_(io), strand_(io), handler_(handler), stall_timer_(io), drain_timer_(io), taken_timer_(io) {}

// The socket's own destructor closes what is still open.
Connection::~Connection() {
  if (socket_.is_open()) zolnet::UnregisterSocket(socket_.native_handle());
}

void Connection::open_socket(const asio::ip::tcp& protocol, error_code& ec) {
  drop_socket();
  socket_.open(protocol, ec);
  if (!ec) zolnet::RegisterSocket(socket_.native_handle());
}

void Connection::drop_socket() {
  if (!socket_.is_open()) return;
  zolnet::UnregisterSocket(socket_.native_handle());
  error_code ignored;
  socket_.close(ignored);
}

void Connection::start() {
  {
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    std::lock_guard<std::mutex> lock(endpoint_lock_);
    if (!ec) remote_ = ep;
  }
  if (!preprocess_start(shared_from_this())) return;
  read_state_ = 0;
  read_begin_ = read_end_ = 0;
  try {
    room_for(head_length());
  } catch (const std::bad_alloc&) {
    return report(vqnet_invalid_packet);
  }
  read_next();
}

void Connection::room_for(size_t n) {
  // Only grows: the shrink rule applies when a frame with a body is delivered.
  if (read_buffer_.size() < n + kReadAhead) read_buffer_.extend(n + kReadAhead);
}

void Connection::read_next() {
  auto self = shared_from_this();
  unsigned char* at = read_buffer_.getPtr() + read_end_;
  const size_t room = read_buffer_.size() - read_end_;
  reading_ = true;
  if (!pending_input_.empty()) {
    const size_t n = std::min(pending_input_.size(), room);
    memcpy(at, pending_input_.data(), n);
    pending_input_.erase(0, n);
    asio::post(strand_, [self, n] { self->handle_read(error_code(), n); });
    return;
  }
  // The room goes past what the frame needs: a read that comes back short has
  // emptied the socket, and the next one waits for readiness instead of
  // trying a read that would fail.
  socket_.async_read_some(asio::buffer(at, room), asio::bind_executor(strand_, [self](const error_code& ec, size_t n) {
                            self->handle_read(ec, n);
                          }));
}

void Connection::report(int vqnetError) {
  handler_.handle_read_error(error_code(vqnetError, vqnet_cat), shared_from_this());
}

void Connection::handle_read(const error_code& ec, size_t bytes) {
  reading_ = false;
  if (draining_) return discarded(ec);
  if (ec) {
    if (!closed_) handler_.handle_read_error(ec, shared_from_this());
    return;
  }
  read_end_ += bytes;
  bool more = false;
  try {
    more = deliver_frames();
  } catch (const std::bad_alloc&) {
    return report(vqnet_invalid_packet);
  }
  // A drain that began meanwhile goes on reading what the peer still sends, and drops it.
  if (draining_ && !reading_) return discard_next();
  if (!more || closed_) return;
  read_next();
}

bool Connection::deliver_frames() {
  const size_t head = head_length();
  size_t need = head;  // what the frame at the read offset needs, header included
  for (;;) {
    const size_t avail = read_end_ - read_begin_;
    if (avail < head) break;
    unsigned char* p = read_buffer_.getPtr() + read_begin_;
    if (!valid_head(p)) {
      report(vqnet_invalid_head);
      return false;
    }
    const int32_t len = data_length(p);
    if (len <= 0) {
      // Header-only: delivered where it lies.
      read_state_ = 0;
      if (preprocess_request()) {
        Request r{p, int32_t(head)};
        handler_.handle_request(r, shared_from_this());
      }
      read_begin_ += head;
    } else {
      // The length comes from the peer: nothing is allocated for a body above the limit.
      if (len > max_body_length()) {
        report(vqnet_invalid_packet);
        return false;
      }
      const size_t frame = head + size_t(len);
      if (avail < frame) {
        need = frame;
        break;
      }
      if (!valid_packet(p, frame)) {
        report(vqnet_invalid_packet);
        return false;
      }
      deliver_body_frame(frame);
    }
    if (closed_) return false;
  }
  // Once per read: the bytes of the frame not yet whole move to the start, and
  // a buffer grown for a larger frame than this one goes back.
  const size_t rest = read_end_ - read_begin_;
  if (read_begin_ > 0) {
    memmove(read_buffer_.getPtr(), read_buffer_.getPtr() + read_begin_, rest);
    read_begin_ = 0;
    read_end_ = rest;
  }
  const size_t want = std::max(need + kReadAhead, kInitialReadBuffer);
  if (read_buffer_.size() < want)
    read_buffer_.extend(want);
  else if (read_buffer_.capacity() >= ReallocBuffer::kShrinkCapacity && read_buffer_.capacity() >= 2 * want)
    read_buffer_.resize(want);
  return true;
}

void Connection::deliver_body_frame(size_t frame) {
  // Delivery sees the frame as the read buffer, whole and alone: preprocessing
  // may rewrite or replace it and a handler may take its block. Whichever of
  // the frame and the bytes behind it is smaller is copied aside, so every
  // byte read is copied at most once.
  const size_t behind = read_end_ - read_begin_ - frame;
  const bool inPlace = read_begin_ == 0 && behind <= frame;
  if (inPlace) {
    carry_.assign(reinterpret_cast<const char*>(read_buffer_.getPtr()) + frame, behind);
    read_buffer_.resize(frame);
  } else {
    frame_buffer_.extend(frame);
    memcpy(frame_buffer_.getPtr(), read_buffer_.getPtr() + read_begin_, frame);
    read_buffer_.swap(frame_buffer_);
  }
  read_state_ = 1;
  if (preprocess_request()) {
    Request r{read_buffer_.getPtr(), int32_t(read_buffer_.size())};
    handler_.handle_request(r, shared_from_this());
  }
  after_body_frame(inPlace, frame);
}

void Connection::after_body_frame(bool inPlace, size_t frame) {
  read_state_ = 0;
  if (inPlace) {
    // The bytes behind the frame come back to the start of a buffer of their own size.
    read_begin_ = 0;
    read_end_ = 0;
    read_buffer_.resize(std::max(carry_.size(), size_t(head_length())));
    if (!carry_.empty()) memcpy(read_buffer_.getPtr(), carry_.data(), carry_.size());
    read_end_ = carry_.size();
    carry_.clear();
    if (carry_.capacity() > kHandOverBytes) std::string().swap(carry_);
  } else {
    read_buffer_.swap(frame_buffer_);
    read_begin_ += frame;
    // A frame block grown past the usual size is not kept for the next one.
    if (frame_buffer_.capacity() > kInitialReadBuffer) frame_buffer_.clear();
  }
}

SharedBytes Connection::keep_frame_bytes(const unsigned char* data, size_t size) {
  unsigned char* const block = read_buffer_.getPtr();
  const bool inBuffer =
      block && data >= block && size <= read_buffer_.size() && size_t(data - block) <= read_buffer_.size() - size;
  if (!inBuffer || size < kHandOverBytes) return SharedBytes::Copy(data, size);
  std::shared_ptr<const void> owner(read_buffer_.release(), [](const void* p) { free(const_cast<void*>(p)); });
  return SharedBytes(std::move(owner), reinterpret_cast<const char*>(data), size);
}

std::shared_ptr<unsigned char> Connection::take_frame(const unsigned char* data, size_t size) {
  unsigned char* const block = read_buffer_.getPtr();
  if (block && data == block && size == read_buffer_.size() && size >= kHandOverBytes)
    return std::shared_ptr<unsigned char>(read_buffer_.release(), free);
  std::shared_ptr<unsigned char> copy(static_cast<unsigned char*>(malloc(size ? size : 1)), free);
  if (!copy) throw std::bad_alloc();
  if (size) memcpy(copy.get(), data, size);
  return copy;
}

int64_t Connection::max_body_length() { return int64_t(INT32_MAX) - head_length(); }

void Connection::start_stream_read() {
  parse_offset_ = end_offset_ = 0;
  read_some_next();
}

void Connection::read_some_next() {
  reading_ = true;
  auto self = shared_from_this();
  socket_.async_read_some(
      asio::buffer(stream_buffer_.getPtr() + end_offset_, stream_buffer_.size() - end_offset_),
      asio::bind_executor(strand_, [self](const error_code& ec, size_t n) { self->handle_read_some(ec, n); }));
}

void Connection::handle_read_some(const error_code& ec, size_t bytes) {
  reading_ = false;
  if (draining_) return discarded(ec);
  if (ec) {
    if (!closed_) handler_.handle_read_error(ec, shared_from_this());
    return;
  }
  const size_t head = head_length();
  end_offset_ += bytes;
  size_t need = head;
  try {
    for (;;) {
      const size_t avail = end_offset_ - parse_offset_;
      unsigned char* p = stream_buffer_.getPtr() + parse_offset_;
      if (avail < head) {
        need = head - avail;
        break;
      }
      if (!valid_head(p)) return report(vqnet_invalid_head);
      const int32_t len = data_length(p);
      // A negative length would never be consumed: it is as invalid as an oversized one.
      if (len < 0 || len > max_body_length()) return report(vqnet_invalid_packet);
      if (len == 0) {
        Request r{p, int32_t(head)};
        handler_.handle_request(r, shared_from_this());
        parse_offset_ += head;
        need = head;
        continue;
      }
      const size_t frame = head + size_t(len);
      if (avail < frame) {
        need = frame - avail;
        break;
      }
      if (!valid_packet(p, frame)) return report(vqnet_invalid_packet);
      Request r{p, int32_t(frame)};
      handler_.handle_request_receive(r, shared_from_this());
      parse_offset_ += frame;
      need = head;
    }
    if (need > stream_buffer_.size() - end_offset_) {
      const size_t moved = end_offset_ - parse_offset_;
      unsigned char* base = stream_buffer_.getPtr();
      memmove(base, base + parse_offset_, moved);
      memset(base + moved, 0, stream_buffer_.size() - moved);
      parse_offset_ = 0;
      end_offset_ = moved;
      if (stream_buffer_.size() < need + moved) stream_buffer_.resize((need + moved + 4096) & ~size_t(4095));
    }
  } catch (const std::bad_alloc&) {
    return report(vqnet_invalid_packet);
  }
  if (closed_) return;
  read_some_next();
}

int Connection::send(const shared_const_buffer& buffer) {
  enqueue(buffer, false, 0, Bound::kNone);
  return 0;
}

int Connection::send_coalesced(const shared_const_buffer& buffer) {
  enqueue(buffer, true, 0, Bound::kNone);
  return 0;
}

bool Connection::send_tagged(const shared_const_buffer& buffer, int tag) {
  return enqueue(buffer, false, tag, Bound::kSmallTaken);
}

bool Connection::send_within_bound(const shared_const_buffer& buffer) {
  return enqueue(buffer, false, 0, Bound::kStrict);
}

bool Connection::enqueue(const shared_const_buffer& buffer, bool more, int tag, Bound bound) {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  // A draining connection writes what it had, nothing more.
  if (draining_) return false;
  const size_t n = size_t(buffer.length());
  const bool exempt = bound == Bound::kNone || (bound == Bound::kSmallTaken && n <= kSmallFrameBytes);
  if (!exempt && queued_bytes_ > 0 && queued_bytes_ + n > kWriteQueueBytes) return false;
  if (direct_writes_ && write_queue_.empty() && in_flight_ == 0 && n > 0) {
    const size_t sent = write_now(buffer.view(), more);
    // A frame that may wait for the next one is a small one of this side's own.
    own_tail_ = more && sent == n ? own_tail_ + n : sent ? 0 : own_tail_;
    if (sent == n) {
      wrote_directly(sent);
      return true;
    }
    // The rest goes the queued way, which also reports any error of the socket.
    write_queue_.push_back(Outgoing{sent ? buffer.tail(sent) : buffer, tag});
  } else {
    write_queue_.push_back(Outgoing{buffer, tag});
  }
  queued_bytes_ += size_t(write_queue_.back().bytes.length());
  try_send();
  return true;
}

bool Connection::withdraw(int tag) {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  bool found = false;
  // The frames a running write covers stay: it may have sent a part of them.
  for (auto it = write_queue_.begin() + std::min<size_t>(in_flight_, write_queue_.size()); it != write_queue_.end();) {
    if (it->tag == tag) {
      queued_bytes_ -= size_t(it->bytes.length());
      it = write_queue_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

bool Connection::owe_frame() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  if (closed_ || socket_closed_) return false;
  ++owed_;
  return true;
}

bool Connection::send_owed(const shared_const_buffer& buffer) {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  if (owed_ > 0) --owed_;
  bool queued = false;
  if (!draining_) {
    // Closed by a failure: nothing is written any more.
    queued = !closed_ && enqueue(buffer, false, 0, Bound::kStrict);
  } else if (!socket_closed_) {
    // Owed before the end: it joins what the drain writes, within the queue's bound.
    const size_t n = size_t(buffer.length());
    if (queued_bytes_ == 0 || queued_bytes_ + n <= kWriteQueueBytes) {
      write_queue_.push_back(Outgoing{buffer, 0});
      queued_bytes_ += n;
      try_send();
      queued = true;
    }
  }
  owed_settled();
  return queued;
}

void Connection::forgo_owed() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  if (owed_ > 0) --owed_;
  owed_settled();
}

void Connection::owed_settled() {
  // A begun drain with nothing left to write and none still owed shuts its sending side down
  // (on the strand, as its other steps).
  if (!drain_begun_ || drain_written_ || socket_closed_ || owed_ != 0 || !write_queue_.empty() || in_flight_ != 0)
    return;
  auto self = shared_from_this();
  asio::post(strand_, [self] { self->drain_writes_done(); });
}

size_t Connection::write_now(const asio::const_buffer& bytes, bool more) {
  if (closed_ || socket_closed_ || !socket_.is_open()) return 0;
  const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  for (;;) {
    const ssize_t n = ::send(socket_.native_handle(), bytes.data(), bytes.size(), flags);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return 0;
  }
}

void Connection::wrote_directly(size_t bytes) { handler_.handle_write_completed(bytes, shared_from_this()); }

void Connection::allow_direct_writes() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  direct_writes_ = true;
}

int Connection::post_send(const shared_const_buffer& buffer) {
  send(buffer);
  return 0;
}

void Connection::try_send() {
  if (write_queue_.size() == 1 && in_flight_ == 0) {
    in_flight_ = 1;
    auto self = shared_from_this();
    asio::dispatch(strand_, [self] { self->write_front(); });
  }
}

// On the strand: the first write of an idle connection.
void Connection::write_front() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  start_write(in_flight_);
}

namespace {

int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

void Connection::start_write(size_t count) {
  in_flight_ = uint32_t(count);
  write_progress_.store(SteadyNow());
  auto self = shared_from_this();
  // Called after every piece the socket took: the stall check sees the write move.
  in_flight_moved_.store(0);
  auto moved = [self](const error_code& ec, size_t total) -> size_t {
    self->write_progress_.store(SteadyNow());
    self->in_flight_moved_.store(total);
    return ec ? 0 : 65536;
  };
  auto done = asio::bind_executor(strand_, [self](const error_code& ec, size_t n) { self->handle_write(ec, n); });
  if (count == 1) {
    asio::async_write(socket_, write_queue_.front().bytes, moved, std::move(done));
  } else {
    std::vector<asio::const_buffer> gathered;
    gathered.reserve(count);
    for (size_t i = 0; i < count; ++i) gathered.push_back(write_queue_[i].bytes.view());
    asio::async_write(socket_, gathered, moved, std::move(done));
  }
  arm_stall_check(write_stall_limit_);
}

void Connection::arm_stall_check(std::chrono::steady_clock::duration after) {
  if (stall_armed_) return;
  stall_armed_ = true;
  auto self = shared_from_this();
  stall_timer_.expires_after(after);
  stall_timer_.async_wait(asio::bind_executor(strand_, [self](const error_code& ec) { self->check_stall(ec); }));
}

void Connection::check_stall(const error_code& ec) {
  stall_armed_ = false;
  if (ec == asio::error::operation_aborted || closed_) return;
  std::chrono::steady_clock::duration idle;
  {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (in_flight_ == 0) return;
    idle = std::chrono::steady_clock::duration(SteadyNow() - write_progress_.load());
  }
  if (idle < write_stall_limit_) return arm_stall_check(write_stall_limit_ - idle);
  // Ended here, once: the write it aborts reports nothing more. The handler runs before the socket
  // is shut down, so unwritten() still counts what the end drops.
  closed_.store(true);
  handler_.handle_write_error(asio::error::timed_out, shared_from_this());
  shutdown_socket();
}

void Connection::handle_write(const error_code& ec, size_t bytes) {
  if (ec) {
    shutdown_socket();
    // A drain ends here: what it had not written is cut.
    if (draining_) return close_socket();
    if (closed_) return;
    handler_.handle_write_error(ec, shared_from_this());
    return;
  }
  bool written = false;
  {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    for (uint32_t i = 0; i < in_flight_ && !write_queue_.empty(); ++i) {
      queued_bytes_ -= size_t(write_queue_.front().bytes.length());
      write_queue_.pop_front();
    }
    in_flight_ = 0;
    if (bytes > 0) own_tail_ = 0;
    if (!write_queue_.empty())
      start_write(write_queue_.size());
    else
      written = drain_begun_ && owed_ == 0;
  }
  handler_.handle_write_completed(bytes, shared_from_this());
  if (written) drain_writes_done();
}

uint32_t Connection::head_length() { return 4; }

int32_t Connection::data_length(const unsigned char* header) {
  uint32_t n;
  memcpy(&n, header, 4);
  return int32_t(n);
}

bool Connection::valid_head(const unsigned char*) { return true; }
bool Connection::valid_packet(const unsigned char*, size_t) { return true; }
bool Connection::preprocess_request() { return true; }
bool Connection::preprocess_start(boost::shared_ptr<Connection>) { return true; }

int Connection::write_progressing() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  return int(in_flight_);
}

int Connection::send_buffer_count() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  return int(write_queue_.size());
}

size_t Connection::send_pending() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  return queued_bytes_;
}

int Connection::response(Request&) { return 0; }

void Connection::shutdown_socket() {
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void Connection::close_socket() {
  std::function<void(const Unwritten&)> done;
  Unwritten cut;
  {
    // A direct write holds the write lock while it uses the descriptor.
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (socket_closed_) return;
    if (draining_) {
      cut = unwritten_locked();
      cut_at_end_ = cut;
      drain_cut_ = true;
      done.swap(drain_done_);
    }
    socket_closed_ = true;
    stall_timer_.cancel();
    drain_timer_.cancel();
    taken_timer_.cancel();
    if (socket_.is_open()) {
      error_code ignored;
      socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      drop_socket();
    }
  }
  if (done) done(cut);
}

Connection::Unwritten Connection::unwritten_locked() {
  // The socket is gone: what was in it is known only from the drain's end.
  if (drain_cut_) return cut_at_end_;
  Unwritten u;
  // The running write covers the first in_flight_ frames, in order, and has moved some of them.
  size_t moved = in_flight_ ? in_flight_moved_.load() : 0;
  for (size_t i = 0; i < write_queue_.size(); ++i) {
    size_t left = size_t(write_queue_[i].bytes.length());
    if (i < in_flight_) {
      const size_t gone = std::min(moved, left);
      moved -= gone;
      left -= gone;
    }
    if (left == 0) continue;
    ++u.frames;
    u.bytes += left;
  }
  int held = 0;
  if (!socket_closed_ && socket_.is_open() && ::ioctl(socket_.native_handle(), SIOCOUTQ, &held) == 0 && held > 0)
    u.unsent = size_t(held);
  // Once the sending side is shut down its end counts as one byte the peer has not acknowledged.
  if (drain_written_ && u.unsent > 0) --u.unsent;
  // The last bytes the socket took are the first it holds back. Those of this side's own small
  // frames (a remove, held back for the next frame to leave with it) are owed to nobody: a peer
  // that closed, or takes them late, loses nothing by them.
  if (!(in_flight_ && in_flight_moved_.load() > 0)) u.unsent -= std::min(u.unsent, own_tail_);
  u.building = owed_;
  return u;
}

Connection::Unwritten Connection::unwritten() {
  std::lock_guard<std::recursive_mutex> lock(write_lock_);
  return unwritten_locked();
}

bool Connection::close_draining(std::chrono::milliseconds bound, std::function<void(const Unwritten&)> done) {
  {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (draining_ || closed_ || socket_closed_) return false;
    // A request no write has begun on leaves: its waiter ends now, so the peer never runs it.
    for (auto it = write_queue_.begin() + std::min<size_t>(in_flight_, write_queue_.size()); it != write_queue_.end();) {
      if (it->tag != 0) {
        queued_bytes_ -= size_t(it->bytes.length());
        it = write_queue_.erase(it);
      } else {
        ++it;
      }
    }
    drain_bound_ = bound;
    drain_done_ = std::move(done);
    draining_.store(true);
    closed_.store(true);
  }
  // Posted, never run inside a delivery on the strand: the frame being delivered is the read buffer's.
  auto self = shared_from_this();
  asio::post(strand_, [self] { self->begin_drain(); });
  return true;
}

void Connection::begin_drain() {
  bool idle;
  {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (socket_closed_) return;
    drain_begun_ = true;
    idle = write_queue_.empty() && in_flight_ == 0 && owed_ == 0;
    auto self = shared_from_this();
    drain_timer_.expires_after(drain_bound_);
    drain_timer_.async_wait(asio::bind_executor(strand_, [self](const error_code& ec) {
      if (ec != asio::error::operation_aborted) self->close_socket();
    }));
  }
  if (!reading_) discard_next();
  if (idle) drain_writes_done();
}

void Connection::drain_writes_done() {
  {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (socket_closed_ || drain_written_) return;
    drain_written_ = true;
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  check_taken();
}

void Connection::check_taken() {
  {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (socket_closed_) return;
    // The peer has every byte, the end included, once the socket holds none it has not acknowledged.
    int held = 1;
    const bool taken = ::ioctl(socket_.native_handle(), SIOCOUTQ, &held) == 0 && held == 0;
    if (!taken && !peer_closed_) {
      auto self = shared_from_this();
      taken_timer_.expires_after(kTakenCheck);
      taken_timer_.async_wait(asio::bind_executor(strand_, [self](const error_code& ec) {
        if (ec != asio::error::operation_aborted) self->check_taken();
      }));
      return;
    }
  }
  close_socket();
}

void Connection::discard_next() {
  {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (socket_closed_) return;
  }
  reading_ = true;
  if (discard_buffer_.empty()) discard_buffer_.resize(kReadAhead);
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(discard_buffer_),
                          asio::bind_executor(strand_, [self](const error_code& ec, size_t) { self->discarded(ec); }));
}

void Connection::discarded(const error_code& ec) {
  reading_ = false;
  if (!ec) return discard_next();
  // The peer's side ended: once everything is written too, the socket closes.
  peer_closed_ = true;
  if (drain_written_) close_socket();
}

void Connection::close() {
  closed_.store(true);
  // The socket is closed on the strand; a connection that is being destroyed
  // (no owner left) closes with its socket's own destructor.
  if (auto self = weak_from_this().lock()) asio::dispatch(strand_, [self] { self->close_socket(); });
}

asio::ip::tcp::endpoint Connection::peer() {
  if (!closed_) {
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) return ep;
  }
  std::lock_guard<std::mutex> lock(endpoint_lock_);
  return remote_;
}

std::string Connection::ip() { return peer().address().to_string(); }
std::string Connection::host_name() { return ip(); }
uint16_t Connection::port() { return peer().port(); }
