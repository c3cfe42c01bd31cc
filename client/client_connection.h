#pragma once
// The client end of one TCP connection to the server: request frames with a
// fresh request id from one process-wide counter, a promise (and optionally a
// callback) registered per request id, every reply handed to the request
// that waits for it, and every waiting request failed at once when the
// connection breaks. Replies nobody waits for go to a handler per message
// kind.
//
// Lock order: wait_mutex is held while a promise is completed and its callback
// runs. A callback therefore never calls send, send_zip, a login, ignore or
// cancel on the same connection (it posts them to the I/O context), and a
// thread that holds a lock a callback takes (the GIL) never calls them.
//
// Ownership: always held by a boost::shared_ptr; the connect steps and every
// read and write hold one, so the connection lives until its last handler ran.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>

#include "client/client_config.h"
#include "client/connector.h"
#include "client/result.h"
#include "net/vq_connection.h"
#include "protocol/protocol.h"

class ZOL_Protocol;

// The handler every client connection delivers its frames to; one instance
// serves all of them.
class VqClientHandler : public VqHandler {
 public:
  void handle_request(Request& request, boost::shared_ptr<Connection> conn) override;
  // The frame reader of response() decodes the body itself.
  void handle_request_receive(Request& request, boost::shared_ptr<Connection> conn) override;
  void handle_write_completed(size_t bytes, boost::shared_ptr<Connection> conn) override;
};

class VqClientConnection : public VqConnection, public FutureConnector<VqClientConnection> {
 public:
  VqClientConnection(boost::asio::io_context& io, VqClientHandler& handler, const VqClientConfig& config);
  ~VqClientConnection() override;

  // Stores user and password only where none is stored yet; the login frame
  // carries the arguments.
  virtual ResultFuture login_use_future(const char* user, const char* password, ResultCallback cb);
  virtual ResultFuture login_use_future();
  virtual ResultFuture login_op(ResultCallback cb);
  // The caller keeps data; it is copied into the frame before the call returns.
  virtual ResultFuture send(int kind, const void* data, size_t size, const char* service, int* vid_out,
                            ResultCallback cb);
  virtual ResultFuture send_zip(int kind, const void* data, size_t size, const char* service, int* vid_out,
                                ResultCallback cb);
  virtual int logout();
  // Gives up on vid and tells the server so (unless its frame is still queued
  // whole: then it leaves the queue unsent); 0 when nothing waited.
  virtual int cancel(int vid);
  // Completes the waiting request with status 2; 1 when one waited.
  virtual int ignore(int vid);
  // The server may forget vid; the maps are left alone. The frame may wait
  // for the next one to leave with it (send_coalesced).
  virtual int remove(int vid);
  virtual void handle_connect_error_use_future(const boost::system::error_code& ec, ResultPromisePtr p);
  virtual void handle_connected_use_future(boost::shared_ptr<VqClientConnection> self, ResultPromisePtr p);
  virtual int on_login(int code, char* message);
  virtual int on_logout(int code, char* message);
  virtual int on_error(const char* text);
  virtual void on_download_key(int vid, int type, int errorno, char* errormsg, char* keyname);
  virtual void on_download_list(int vid, int type, int errorno, char* errormsg, int count, int* lastmodified,
                                char** keys, double* datetimes);
  virtual void on_delete_key(int vid, int type, int errorno, char* errormsg, char* keyname);
  virtual void on_upload_key(int vid, int type, int errorno, char* errormsg, int lastmodified, char* keyname,
                             double datetime);
  virtual void handle_login(ZOL_Protocol* p);
  virtual void handle_logout(ZOL_Protocol* p);
  virtual void handle_download_key(ZOL_Protocol* p);
  virtual void handle_download_list(ZOL_Protocol* p);
  virtual void handle_delete_key(ZOL_Protocol* p);
  virtual void handle_upload_key(ZOL_Protocol* p);
  virtual void handle_change_password(ZOL_Protocol* p);
  virtual void handle_gettime(ZOL_Protocol* p);
  virtual void handle_hq_order(ZOL_Protocol* p);
  virtual void handle_run_func(Request& request, ZOL_Protocol* p);
  virtual void handle_cancel_hq_order(ZOL_Protocol* p);
  virtual void handle_cancel_func(ZOL_Protocol* p);
  virtual void handle_stop_bg_func(ZOL_Protocol* p);
  virtual void handle_list_bg_func(ZOL_Protocol* p);
  virtual void handle_echo(ZOL_Protocol* p);
  virtual void handle_client_request(ZOL_Protocol* p);
  virtual void handle_unknown(ZOL_Protocol* p);
  virtual void handle_connect_error(const boost::system::error_code& ec);
  virtual void handle_connected(boost::shared_ptr<VqClientConnection> self);

  // Reading starts; from here on a frame sent on an idle connection is
  // written by the sending thread (no hand-off to an "io" thread).
  void start() override;
  int response(Request& request) override;
  // Like response(), for a whole frame in a block of its own (frame owns size bytes): a reply
  // keeps the block instead of a copy. For a consumer that delivers off the reading thread.
  int response_taken(std::shared_ptr<unsigned char> frame, size_t size);
  // Whether a request waits for the reply vid.
  bool waits_for(int vid);
  void on_read_error(const boost::system::error_code& ec) override;
  void on_write_error(const boost::system::error_code& ec) override;
  // Also fails every waiting request: a socket closed on purpose reports no read error.
  void close() override;
  // The same, the queue being written first (Connection::close_draining).
  bool close_draining(std::chrono::milliseconds bound, std::function<void(const Unwritten&)> done) override;

  // Fails every waiting request with a connection-lost result, in ascending
  // vid order; a request registered afterwards fails at once.
  void wakeup_all_wait_vid();
  // What a read or write error and close() do to the waiting requests: wakeup_all_wait_vid()
  // here; a subclass that delivers replies elsewhere fails them behind those replies.
  virtual void fail_waiters() { wakeup_all_wait_vid(); }
  // Stops a connect or login that takes too long: cancels the resolver and
  // closes the connection, which ends every pending step with an error.
  void abort_attempt();

  static int next_vid();
  static int MakeProtocol(std::string* out, int kind, const void* data, size_t size, const char* service);
  static int MakeProtocol_zip(std::string* out, int kind, const void* data, size_t size, const char* service);
  // Appends header and plain body (data header included), the body
  // zlib-compressed (code 5) when that makes it smaller, else plain (code 0);
  // the header's code and length are filled in here.
  static void AppendZipped(std::string* out, tagPROTOCOLHEADER header, const std::string& plain);

  boost::asio::ip::tcp::resolver& resolver() { return resolver_; }
  const VqClientConfig& configuration() const { return config; }
  // Whether a login reply with code 0 was accepted (and not cleared since).
  bool is_logined() const { return logined.load() != 0; }
  void set_logined(int value) { logined.store(value); }
  // Requests waiting for their reply.
  size_t waiting() {
    std::lock_guard<std::mutex> lock(wait_mutex);
    return wait_promises.size();
  }

 protected:
  std::atomic<int32_t> logined{0};
  VqClientConfig config;
  std::mutex wait_mutex;

 private:
  ResultFuture Register(const std::string& frame, int vid, ResultCallback cb);
  // Completes the waiting request vid with error and status; 1 when one waited.
  int Fail(int vid, int error, int status);
  // taken, when not empty, is the whole frame in a block of its own: a reply keeps a part of it
  // rather than a copy.
  int Deliver(Request& request, const SharedBytes& taken);
  void Dispatch(Request& request, ZOL_Protocol& p, const SharedBytes& taken);
  // A reply whose body the reader cannot decode goes to its waiter as received.
  void DeliverUndecodable(Request& request, const SharedBytes& taken);
  // Completes the request that waits for the reply with this header and
  // payload; false when none waits.
  bool DeliverReply(const tagPROTOCOLHEADER& h, const unsigned char* data, size_t size,
                    const SharedBytes& taken);

  boost::asio::ip::tcp::resolver resolver_;
  std::map<int, ResultPromisePtr> wait_promises;
  std::map<int, ResultCallback> wait_callbacks;
  bool broken_ = false;  // under wait_mutex
};
