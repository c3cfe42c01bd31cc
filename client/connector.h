#pragma once
// Opening the socket of a client connection: a literal address is used as it
// stands, a name is resolved (first address only); then the TCP connect and,
// when a proxy is configured, the HTTP CONNECT exchange. Exactly one outcome
// is delivered per attempt.
//
// Every step runs on the connection's strand, so the steps and a time-out
// that closes the socket never touch it at the same time. The whole attempt
// is bounded by ConnectTimeout(): when it expires, the pending step is
// cancelled and the outcome is the time-out error. A connection closed
// meanwhile (an aborted attempt) ends the attempt at its next step, without
// opening a socket.
//
// The proxy's status line is judged as soon as it is complete (a refusal ends
// the attempt at once); after an acceptance the reply is read to the end of
// its headers, and bytes that follow them already belong to the server and go
// to the connection's frame reader.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/shared_ptr.hpp>

#include "client/deployment.h"
#include "client/proxy.h"
#include "client/result.h"

namespace zolconnect {

// ok, or the failure's code; a failure may carry no code (a name that
// resolved to nothing, a proxy status code of 0).
using Outcome = std::function<void(bool ok, const boost::system::error_code&)>;

// One connect attempt of a connection of type Conn, which offers socket(),
// strand(), resolver(), configuration(), set_pending_input() and is_closed(). The proxy
// buffers live in the connector base that owns the attempt.
template <class Conn>
class Attempt : public std::enable_shared_from_this<Attempt<Conn>> {
 public:
  Attempt(boost::shared_ptr<Conn> conn, boost::asio::streambuf& reply, std::string& request, Outcome done)
      : conn_(std::move(conn)),
        reply_(reply),
        request_(request),
        done_(std::move(done)),
        timer_(conn_->socket().get_executor()) {}

  void Start() {
    auto self = this->shared_from_this();
    boost::asio::dispatch(conn_->strand(), [self] { self->Begin(); });
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::system::error_code;

  template <class F>
  auto OnStrand(F f) {
    return boost::asio::bind_executor(conn_->strand(), std::move(f));
  }

  const VqClientConfig& Config() const { return conn_->configuration(); }
  bool Proxied() const { return !Config().proxy_host.empty(); }

  void Begin() {
    if (conn_->is_closed()) return Fail(boost::asio::error::operation_aborted);
    auto self = this->shared_from_this();
    timer_.expires_after(zolclient::ConnectTimeout());
    timer_.async_wait(OnStrand([self](const error_code& ec) {
      if (!ec) self->Expire();
    }));
    const std::string& host = Proxied() ? Config().proxy_host : Config().host;
    const int port = Proxied() ? Config().proxy_port : Config().port;
    error_code ec;
    auto address = boost::asio::ip::make_address(host, ec);
    if (!ec) return Connect(tcp::endpoint(address, (unsigned short)port));
    conn_->resolver().async_resolve(
        host, "", tcp::resolver::address_configured,
        OnStrand([self, port](const error_code& e, tcp::resolver::results_type r) { self->Resolved(e, r, port); }));
  }

  void Expire() {
    if (finished_) return;
    timed_out_ = true;
    conn_->resolver().cancel();
    conn_->drop_socket();
  }

  // A step that failed after the time-out reports the time-out.
  void Fail(error_code ec) {
    if (timed_out_) ec = boost::asio::error::timed_out;
    Finish(false, ec);
  }

  void Finish(bool ok, const error_code& ec) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    done_(ok, ec);
  }

  void Resolved(const error_code& ec, const tcp::resolver::results_type& results, int port) {
    if (ec || timed_out_) return Fail(ec ? ec : error_code(boost::asio::error::operation_aborted));
    if (results.empty()) return Fail(error_code());
    Connect(tcp::endpoint(results.begin()->endpoint().address(), (unsigned short)port));
  }

  void Connect(const tcp::endpoint& endpoint) {
    if (conn_->is_closed()) return Fail(boost::asio::error::operation_aborted);
    auto& socket = conn_->socket();
    error_code ec;
    conn_->open_socket(endpoint.protocol(), ec);
    if (ec) return Fail(ec);
    socket.set_option(tcp::no_delay(true), ec);  // a refusal is harmless
    auto self = this->shared_from_this();
    socket.async_connect(endpoint, OnStrand([self](const error_code& e) { self->Connected(e); }));
  }

  void Connected(const error_code& ec) {
    if (ec || timed_out_) return Fail(ec ? ec : error_code(boost::asio::error::operation_aborted));
    if (!Proxied()) return Finish(true, error_code());
    request_ = zolproxy::ConnectRequest(Config());
    auto self = this->shared_from_this();
    boost::asio::async_write(conn_->socket(), boost::asio::buffer(request_),
                             OnStrand([self](const error_code& e, size_t) { self->RequestWritten(e); }));
  }

  // The status line is judged as soon as it is complete: a proxy that
  // refuses may hold the socket without ever sending its blank line.
  void RequestWritten(const error_code& ec) {
    if (ec || timed_out_) return Fail(ec ? ec : error_code(boost::asio::error::operation_aborted));
    auto self = this->shared_from_this();
    boost::asio::async_read_until(conn_->socket(), reply_, '\n',
                                  OnStrand([self](const error_code& e, size_t n) { self->StatusRead(e, n); }));
  }

  void StatusRead(const error_code& ec, size_t lineEnd) {
    if (ec || timed_out_) return Fail(ec ? ec : error_code(boost::asio::error::operation_aborted));
    const auto data = reply_.data();
    const std::string line(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + (lineEnd - 1));
    bool success = false;
    const error_code outcome = zolproxy::StatusOutcome(line, &success);
    if (!success) return Finish(false, outcome);
    // Accepted: the rest of the header, within the attempt's time limit.
    auto self = this->shared_from_this();
    boost::asio::async_read_until(conn_->socket(), reply_, "\r\n\r\n",
                                  OnStrand([self](const error_code& e, size_t n) { self->HeaderRead(e, n); }));
  }

  void HeaderRead(const error_code& ec, size_t headerEnd) {
    if (ec || timed_out_) return Fail(ec ? ec : error_code(boost::asio::error::operation_aborted));
    const auto data = reply_.data();
    conn_->set_pending_input(std::string(boost::asio::buffers_begin(data) + headerEnd, boost::asio::buffers_end(data)));
    Finish(true, error_code());
  }

  boost::shared_ptr<Conn> conn_;
  boost::asio::streambuf& reply_;
  std::string& request_;
  Outcome done_;
  boost::asio::steady_timer timer_;
  bool finished_ = false;
  bool timed_out_ = false;
};

}  // namespace zolconnect

// The outcome completes a promise of Result; the blocking login waits on it.
template <class Conn>
class FutureConnector {
 public:
  boost::asio::streambuf proxy_reply{zolproxy::kReplyLimit};
  std::string proxy_request;

  ResultFuture connect_use_future(boost::shared_ptr<Conn> conn, ResultPromisePtr p) {
    ResultFuture f = p->get_future();
    std::make_shared<zolconnect::Attempt<Conn>>(conn, proxy_reply, proxy_request,
                                                [conn, p](bool ok, const boost::system::error_code& ec) {
                                                  if (!ok)
                                                    conn->handle_connect_error_use_future(ec, p);
                                                  else
                                                    conn->handle_connected_use_future(conn, p);
                                                })
        ->Start();
    return f;
  }
};

// The outcome goes to the operation's handle_connected (conn, op) or
// handle_connect_error (ec, op); the operation keeps the proxy buffers.
template <class Conn, class Op>
class AsyncConnector {
 public:
  boost::asio::streambuf proxy_reply{zolproxy::kReplyLimit};
  std::string proxy_request;

  void connect(boost::shared_ptr<Conn> conn, boost::shared_ptr<Op> op) {
    std::make_shared<zolconnect::Attempt<Conn>>(conn, op->proxy_reply, op->proxy_request,
                                                [conn, op](bool ok, const boost::system::error_code& ec) {
                                                  if (!ok)
                                                    op->handle_connect_error(ec, op);
                                                  else
                                                    op->handle_connected(conn, op);
                                                })
        ->Start();
  }
};
