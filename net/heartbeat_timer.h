#pragma once
// The two heartbeat timers of a protocol connection. The write timer sends a
// header-only frame once the last completed write is an interval old; the
// connection is closed when nothing was read and nothing written for more than
// three intervals (or, when the owner asks so, nothing read).
//
// The idle clocks are whole seconds of the steady clock, so a change of the
// wall clock neither closes a connection nor delays a heartbeat. Timer waits
// and cancels run on the owner's strand; cancel_timer may be called from any
// thread and takes effect once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>

template <class Owner, class Ptr>
class HeartbeatTimer {
 public:
  HeartbeatTimer(Owner* owner, boost::asio::io_context& io, int seconds)
      : interval_(seconds), owner_(owner), read_timer_(io), write_timer_(io) {}
  ~HeartbeatTimer() {
    if (!cancelled_.exchange(true)) cancel_now();
  }
  HeartbeatTimer(const HeartbeatTimer&) = delete;
  HeartbeatTimer& operator=(const HeartbeatTimer&) = delete;

  virtual void on_write_timer(const boost::system::error_code& ec, Ptr conn) { on_timer(ec, conn, true); }
  virtual void on_read_timer(const boost::system::error_code& ec, Ptr conn) { on_timer(ec, conn, false); }

  // Arms both timers for seconds (0: the heartbeat stays off).
  void set_timer(int seconds, Ptr conn) {
    if (seconds == 0) return;
    interval_ = seconds;
    last_read_.store(Now(), std::memory_order_relaxed);
    last_write_.store(Now(), std::memory_order_relaxed);
    arm(read_timer_, conn, false);
    arm(write_timer_, conn, true);
  }

  void check_expires(bool fromWriteTimer) {
    if (owner_->write_progressing() != 0) return;
    const int64_t now = Now();
    const int64_t readIdle = now - last_read_.load(std::memory_order_relaxed);
    const int64_t writeIdle = now - last_write_.load(std::memory_order_relaxed);
    const int64_t limit = 3 * int64_t(interval_);
    if ((owner_->heartbeat_only_check_read() && readIdle > limit) || std::min(readIdle, writeIdle) > limit) {
      owner_->on_heartbeat_timeout();
      return;
    }
    if (fromWriteTimer && writeIdle >= interval_) owner_->send_heartbeat();
  }

  void cancel_timer() {
    if (cancelled_.exchange(true)) return;
    if (auto self = owner_->weak_from_this().lock()) {
      boost::asio::dispatch(owner_->strand(), [self, this] { cancel_now(); });
    } else {
      cancel_now();  // the owner is being destroyed: no handler can run any more
    }
  }

  // A read or a write has completed (on the strand, or a direct write under
  // the owner's write lock).
  void touch_read() { last_read_.store(Now(), std::memory_order_relaxed); }
  void touch_write() { last_write_.store(Now(), std::memory_order_relaxed); }

  int interval() const { return interval_; }
  bool cancelled() const { return cancelled_.load(); }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void arm(boost::asio::steady_timer& timer, Ptr conn, bool write) {
    timer.expires_after(std::chrono::seconds(interval_));
    timer.async_wait(
        boost::asio::bind_executor(owner_->strand(), [this, conn, write](const boost::system::error_code& ec) {
          if (write)
            on_write_timer(ec, conn);
          else
            on_read_timer(ec, conn);
        }));
  }

  void on_timer(const boost::system::error_code& ec, Ptr conn, bool write) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (owner_->is_closed() || cancelled_) return;
    arm(write ? write_timer_ : read_timer_, conn, write);
    check_expires(write);
  }

  void cancel_now() {
    read_timer_.cancel();
    write_timer_.cancel();
  }

  int interval_;
  Owner* owner_;
  boost::asio::steady_timer read_timer_;
  boost::asio::steady_timer write_timer_;
  std::atomic<int64_t> last_read_{0};
  std::atomic<int64_t> last_write_{0};
  std::atomic<bool> cancelled_{false};
};
