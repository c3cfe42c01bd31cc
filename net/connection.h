#pragma once
// Asynchronous TCP connection with length-framed reads and a gathered write
// queue. A subclass decides the framing (header length, where the body length
// sits, validity tests); every complete frame goes to a Handler.
//
// Threads: all completion handlers of one connection run through its strand.
// send() may be called from any thread: the write lock guards the queue, and
// the write itself is started on the strand. A subclass may let an idle
// connection write on the calling thread instead (allow_direct_writes): then
// a frame sent while nothing is queued or being written goes out with one
// non-blocking system call under the write lock, and only what the socket
// does not take at once is queued for the strand. The bytes and their order
// are the same either way; what changes is that a request costs no hand-off
// to an "io" thread. close() may be called from any
// thread: it sets the atomic closed flag at once and closes the socket on the
// strand, so the socket is never touched by two threads at a time.
//
// The write queue is bounded: a request's frame (send_tagged) is refused while
// the queue holds bytes and the frame would take it past kWriteQueueBytes; a
// frame of at most kSmallFrameBytes (cancels, removes, heartbeats: one per
// request, logout or beat of this side's own) is always taken. A frame whose
// number the peer sets (an answer to its request, send_within_bound) is refused
// past the bound whatever its size. A queued frame no write has begun on can be
// taken out again (withdraw); one a write has begun on is finished, so the
// stream stays whole.
// A write that moves no byte for the write-stall limit ends the connection as
// a failed write does, whatever the heartbeat does.
//
// An end that owes the peer what is queued closes draining (close_draining):
// the queue is written on the strand, the socket is then shut down for writing
// and closed once the peer has acknowledged every byte and that end, or has
// closed its side, or once the drain's bound has passed, whichever comes
// first; the caller never waits. A request's frame no write has begun on
// leaves the queue first (its waiter ends at once). Meanwhile nothing more is
// queued and nothing read is delivered (what the peer still sends is read and
// dropped, so the close resets nothing), except a frame owed before the end:
// one that owe_frame announced while the connection was open, still being
// built at the end, joins the queue when it is built (send_owed), and the
// drain's writing ends only once no owed frame is still to come (within the
// drain's bound all the same).
//
// Ownership: a connection is always held by a boost::shared_ptr; every
// outstanding read, write and timer handler holds one, so the object lives
// until the last completion has run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "net/realloc_buffer.h"
#include "net/shared_bytes.h"

// One received frame, header first; valid only during the handler call that
// receives it (the next read reuses the bytes).
struct Request {
  unsigned char* data;
  int32_t size;
};

// One outgoing frame: its own copy of the bytes, shared by every copy of the
// buffer, so queuing never copies them. A buffer sequence of one buffer.
class shared_const_buffer {
 public:
  explicit shared_const_buffer(const std::string& data);
  shared_const_buffer(const void* data, size_t size);

  typedef boost::asio::const_buffer value_type;
  typedef const boost::asio::const_buffer* const_iterator;
  const boost::asio::const_buffer* begin() const { return &view_; }
  const boost::asio::const_buffer* end() const { return &view_ + 1; }
  const boost::asio::const_buffer& view() const { return view_; }
  uint64_t length() const { return length_; }
  // The bytes from offset on, sharing this buffer's copy.
  shared_const_buffer tail(size_t offset) const;

 private:
  shared_const_buffer() = default;
  std::shared_ptr<std::vector<unsigned char>> bytes_;
  boost::asio::const_buffer view_;
  uint64_t length_ = 0;
};

// Errors of the framing: 0 "invalid head." (tests as no error: a handler
// tells it by being called at all), 1 "invalid packet".
class vqnet_category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vqnet"; }
  std::string message(int value) const override;
};
extern const vqnet_category vqnet_cat;
enum { vqnet_invalid_head = 0, vqnet_invalid_packet = 1 };

class Connection;

// Receives what a connection reads; one handler outlives every connection
// that refers to it.
class Handler {
 public:
  virtual void handle_request(Request& request, boost::shared_ptr<Connection> conn) = 0;
  // A frame with a body on the stream-read path; the handler decodes it.
  virtual void handle_request_receive(Request& request, boost::shared_ptr<Connection> conn) = 0;
  // Reading has stopped.
  virtual void handle_read_error(const boost::system::error_code& ec, boost::shared_ptr<Connection> conn) = 0;
  // A write failed, or moved no byte for the write-stall limit (timed_out): then the connection is
  // closed and the socket still whole while this runs, so conn->unwritten() counts what is dropped.
  virtual void handle_write_error(const boost::system::error_code& ec, boost::shared_ptr<Connection> conn) = 0;
  virtual void handle_write_completed(size_t bytes, boost::shared_ptr<Connection> conn) = 0;

 protected:
  ~Handler() = default;
};

class Connection : private boost::noncopyable, public boost::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::io_context& io, Handler& handler);
  virtual ~Connection();

  // Kept frame bytes at least this many are handed over rather than copied
  // (keep_frame_bytes): below it a copy costs less than a fresh read block.
  static constexpr size_t kHandOverBytes = 64 * 1024;
  // Room a read asks for past the frame it completes: the next frame's header
  // and a small body come with the same system call, and a read that comes
  // back short tells that the socket is empty, so no read is tried that
  // could only fail.
  static constexpr size_t kReadAhead = 4096;
  // The write queue's bound (see the top).
  static constexpr size_t kWriteQueueBytes = size_t(64) << 20;
  static constexpr size_t kSmallFrameBytes = 4096;
  static constexpr std::chrono::milliseconds kWriteStallLimit{15000};

  // Connected by the connectors before start(), opened with open_socket.
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  // Opens the socket for protocol, closing one open before; a forked child closes its copy at the
  // fork (net/fork_sockets.h). On the strand.
  void open_socket(const boost::asio::ip::tcp& protocol, boost::system::error_code& ec);
  // Closes the socket without shutting it down (an attempt given up); on the strand.
  void drop_socket();
  boost::asio::io_context::strand& strand() { return strand_; }
  int send_buffer_count();
  size_t send_pending();
  bool is_closed() const { return closed_.load(); }

  virtual void start();
  // Bytes already taken from the socket (behind a proxy's reply) that the
  // frame reader consumes before it reads the socket; set before start().
  void set_pending_input(std::string bytes) { pending_input_ = std::move(bytes); }
  virtual void handle_read(const boost::system::error_code& ec, size_t bytes);
  virtual void handle_write(const boost::system::error_code& ec, size_t bytes);
  virtual void handle_read_some(const boost::system::error_code& ec, size_t bytes);
  // With the write lock held: starts a write of the only queued buffer when none runs.
  virtual void try_send();
  virtual int send(const shared_const_buffer& buffer);
  virtual int post_send(const shared_const_buffer& buffer);
  // Queues a request's frame under tag (a request id); false, with nothing queued, when the
  // queue is full (see the top).
  bool send_tagged(const shared_const_buffer& buffer, int tag);
  // Queues a frame the peer asked for; false, with nothing queued, when the queue holds bytes and
  // the frame, small or not, would take it past kWriteQueueBytes.
  bool send_within_bound(const shared_const_buffer& buffer);
  // Takes the frames of tag that no write has begun on out of the queue; true when one was.
  bool withdraw(int tag);
  // A frame the peer asked for is still being built and is owed from now on, as a queued one is
  // (see the top); false, nothing owed, when the connection is closed or draining already. Each
  // true is followed by exactly one send_owed or forgo_owed.
  bool owe_frame();
  // The owed frame, built: queued as send_within_bound queues it, also while the connection
  // drains; false when the socket is closed or the bound refuses it.
  bool send_owed(const shared_const_buffer& buffer);
  // The owed frame will not come.
  void forgo_owed();
  // A write that moves no byte for this long ends the connection (kWriteStallLimit by default).
  void set_write_stall_limit(std::chrono::milliseconds limit) { write_stall_limit_ = limit; }
  // Like send, for a frame whose timing nobody waits on: when it is written
  // on the calling thread, the kernel may hold it until the next frame (at
  // most its cork limit, about 200 ms) so that both leave in one segment.
  int send_coalesced(const shared_const_buffer& buffer);
  virtual uint32_t head_length();
  virtual int32_t data_length(const unsigned char* header);
  virtual bool valid_head(const unsigned char* header);
  virtual bool valid_packet(const unsigned char* frame, size_t size);
  // Runs before delivery, in the read state of the frame (0 header-only, 1 with
  // a body); may rewrite the read buffer. false withholds the frame.
  virtual bool preprocess_request();
  virtual bool preprocess_start(boost::shared_ptr<Connection> self);
  virtual int write_progressing();
  virtual int response(Request& request);
  virtual void close();

  // What an end left unwritten: queued frames not wholly written and their bytes not written, the
  // bytes the socket had taken that the peer had not acknowledged (but for the last ones, when
  // they are of frames sent coalesced: this side's own, owed to nobody), and the owed frames
  // still being built.
  struct Unwritten {
    size_t frames = 0;
    size_t bytes = 0;
    size_t unsent = 0;
    size_t building = 0;
    bool any() const { return frames != 0 || unsent != 0 || building != 0; }
  };
  // Closes as close() does, but for what is queued (see the top): done runs once, when the
  // socket is closed, on the strand, with what the bound (or a failed write, or a close()
  // meanwhile) cut. false, nothing done, when the connection was closed or draining already.
  // From any thread; never waits.
  virtual bool close_draining(std::chrono::milliseconds bound, std::function<void(const Unwritten&)> done);
  // What is not written yet, right now; once a drain has been cut, what its end cut (what done
  // was given), so that a count taken after the socket closed misses nothing of it.
  Unwritten unwritten();

  virtual std::string ip();
  virtual std::string host_name();
  virtual uint16_t port();

 protected:
  // The largest body a peer may announce; a larger one is an invalid packet.
  // Here: what keeps header plus body within a signed 32-bit size.
  virtual int64_t max_body_length();
  // Keeps size bytes at data, a part of the frame being delivered, past the
  // handler call. A large frame that is the read buffer hands its block over
  // (the next frame is read into a fresh one); anything else is copied.
  SharedBytes keep_frame_bytes(const unsigned char* data, size_t size);
  // The same for a whole frame a consumer may decode in place: a block of its own, released
  // with free().
  std::shared_ptr<unsigned char> take_frame(const unsigned char* data, size_t size);
  // Arms the stream-read mode instead of the frame state machine.
  void start_stream_read();
  void set_closed() { closed_.store(true); }
  uint32_t read_state() const { return read_state_; }
  ReallocBuffer& read_buffer() { return read_buffer_; }
  ReallocBuffer& stream_buffer() { return stream_buffer_; }
  Handler& handler() { return handler_; }
  // Shuts the socket down both ways, errors ignored; on the strand only.
  void shutdown_socket();
  // close_draining has begun.
  bool draining() const { return draining_.load(); }
  // From now on an idle connection writes on the calling thread (see the top).
  void allow_direct_writes();
  // A frame went out on the calling thread, whole; runs under the write lock
  // and tells the handler as a completed write does.
  virtual void wrote_directly(size_t bytes);

 private:
  void read_next();
  // Delivers every whole frame from the read offset on and moves what
  // remains to the start once; false when reading stops (an invalid frame,
  // or closed meanwhile).
  bool deliver_frames();
  // Delivers the whole frame of frame bytes at the read offset, then puts
  // the bytes behind it back where reading goes on.
  void deliver_body_frame(size_t frame);
  void after_body_frame(bool inPlace, size_t frame);
  // The read buffer holds at least n bytes plus the read-ahead.
  void room_for(size_t n);
  void read_some_next();
  void write_front();
  struct Outgoing {
    shared_const_buffer bytes;
    int tag;
  };
  // How a frame meets the bound (see the top).
  enum class Bound { kNone, kSmallTaken, kStrict };
  // false when the bound refused it.
  bool enqueue(const shared_const_buffer& buffer, bool more, int tag, Bound bound);
  // Under the write lock, on the strand: a write of the queue's first count frames.
  void start_write(size_t count);
  // On the strand: the stall check runs while a write is in flight.
  void arm_stall_check(std::chrono::steady_clock::duration after);
  void check_stall(const boost::system::error_code& ec);
  // Under the write lock: the bytes the socket took at once, or 0.
  size_t write_now(const boost::asio::const_buffer& bytes, bool more);
  // Closes the socket once; a drain in progress ends there, with what it had not written.
  void close_socket();
  // Under the write lock: what unwritten() gives.
  Unwritten unwritten_locked();
  // Under the write lock: an owed frame came or was given up; a drain whose writing waited for
  // it goes on.
  void owed_settled();
  // On the strand: the drain's steps (see close_draining).
  void begin_drain();
  void drain_writes_done();
  // Closes once the peer has taken everything written (checked every kTakenCheck) or closed.
  void check_taken();
  void discard_next();
  void discarded(const boost::system::error_code& ec);
  void report(int vqnetError);
  boost::asio::ip::tcp::endpoint peer();

  static constexpr size_t kInitialReadBuffer = 32768;
  ReallocBuffer read_buffer_{kInitialReadBuffer};
  std::deque<Outgoing> write_queue_;
  size_t queued_bytes_ = 0;  // under the write lock: lengths in the write queue
  uint32_t in_flight_ = 0;
  uint32_t read_state_ = 0;
  size_t read_begin_ = 0;       // frame read: first byte not yet cut into a frame
  size_t read_end_ = 0;         // frame read: bytes received into the read buffer
  std::string carry_;           // frame read: bytes past a frame delivered in place
  ReallocBuffer frame_buffer_;  // frame read: a frame delivered from behind others
  std::atomic<bool> closed_{false};
  std::mutex endpoint_lock_;
  boost::asio::ip::tcp::endpoint remote_{boost::asio::ip::address_v4::any(), 0};
  boost::asio::ip::tcp::socket socket_;
  boost::asio::io_context::strand strand_;
  Handler& handler_;
  std::string pending_input_;
  size_t parse_offset_ = 0;  // stream read: first byte not yet cut into a frame
  size_t end_offset_ = 0;    // stream read: first byte not yet received
  ReallocBuffer stream_buffer_{8192};
  std::recursive_mutex write_lock_;
  bool direct_writes_ = false;  // under the write lock
  // Under the write lock: how many of the last bytes the socket took are of frames of this side's
  // own that may wait for the next one (send_coalesced), not of a request or answer.
  size_t own_tail_ = 0;
  bool socket_closed_ = false;  // under the write lock: the descriptor is gone
  std::chrono::milliseconds write_stall_limit_ = kWriteStallLimit;
  std::atomic<int64_t> write_progress_{0};  // steady-clock ticks of the last byte a write moved
  std::atomic<size_t> in_flight_moved_{0};  // bytes the running write has moved
  boost::asio::steady_timer stall_timer_;
  bool stall_armed_ = false;  // on the strand
  // The drain (close_draining): begun, its bound and what runs at its end, under the write lock;
  // its steps, on the strand.
  std::atomic<bool> draining_{false};
  std::chrono::milliseconds drain_bound_{0};
  std::function<void(const Unwritten&)> drain_done_;
  bool drain_cut_ = false;   // under the write lock: the drain's end counted what it cut, here
  Unwritten cut_at_end_;
  bool drain_begun_ = false;
  size_t owed_ = 0;  // under the write lock: frames owe_frame announced, not sent or given up yet
  bool drain_written_ = false;  // the queue is written and the socket shut down for writing
  bool peer_closed_ = false;    // the peer's side ended (or failed) while draining
  bool reading_ = false;        // a read of the socket is in flight
  std::vector<unsigned char> discard_buffer_;  // what a drain reads, dropped
  boost::asio::steady_timer drain_timer_;
  boost::asio::steady_timer taken_timer_;
  static constexpr std::chrono::milliseconds kTakenCheck{10};
};
