#pragma once
// The connection in the server's frame format: an 84-byte header that starts
// with "dBuG" and states the body length at offset 16. Received bodies are
// decoded (zlib, and the prefixed and enciphered codes with key files under
// "keys/") before delivery; a heartbeat keeps the connection alive.
//
// A body that cannot be decoded is delivered as received with its conversion
// code unchanged: codes 6 and 9 (AES) never have a key here, and codes 7 and
// 10 may lack their key file. The receiver must treat a frame whose header
// still carries a conversion code as undecodable.
//
// An invalid header or packet (bad magic, a body above the stream size limit)
// closes the connection and goes the way of a read error (on_read_error),
// which fails what waits for replies in the client connection.
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "net/connection.h"
#include "net/heartbeat_timer.h"
#include "protocol/protocol.h"

class VqConnection;

// Passes every frame to the connection's response(); stops the heartbeat and
// closes the connection when its reading or writing fails. A write's end (the
// write stall) logs what it drops: queued frames and their bytes, the bytes in
// the socket the peer has not taken, the answers still being built.
class VqHandler : public Handler {
 public:
  void handle_request(Request& request, boost::shared_ptr<Connection> conn) override;
  void handle_request_receive(Request& request, boost::shared_ptr<Connection> conn) override;
  void handle_read_error(const boost::system::error_code& ec, boost::shared_ptr<Connection> conn) override;
  void handle_write_error(const boost::system::error_code& ec, boost::shared_ptr<Connection> conn) override;
  void handle_write_completed(size_t bytes, boost::shared_ptr<Connection> conn) override;

 private:
  // Stops the heartbeat, fails what waits and closes.
  static void End(const boost::system::error_code& ec, VqConnection* c);
};

class VqConnection : public Connection {
 public:
  // heartbeatSeconds 0 turns the heartbeat off.
  VqConnection(boost::asio::io_context& io, VqHandler& handler, int heartbeatSeconds);
  ~VqConnection() override;

  void handle_read(const boost::system::error_code& ec, size_t bytes) override;
  void handle_write(const boost::system::error_code& ec, size_t bytes) override;
  int send(const shared_const_buffer& buffer) override;
  int post_send(const shared_const_buffer& buffer) override;
  uint32_t head_length() override { return ZOL_HEADER_SIZE; }
  int32_t data_length(const unsigned char* header) override;
  bool valid_head(const unsigned char* header) override;
  bool valid_packet(const unsigned char* frame, size_t size) override;
  bool preprocess_request() override;
  bool preprocess_start(boost::shared_ptr<Connection> self) override;
  int response(Request& request) override;
  void close() override;
  bool close_draining(std::chrono::milliseconds bound, std::function<void(const Unwritten&)> done) override;

  virtual void on_read_error(const boost::system::error_code& ec);
  virtual void on_write_error(const boost::system::error_code& ec);
  virtual void send_heartbeat();
  virtual void on_heartbeat_timeout();
  virtual bool heartbeat_only_check_read();
  // Each call queues exactly one frame made of the pieces in order; the
  // caller keeps its memory. A negative length sends nothing.
  virtual void sendpacket(const void* data, int32_t length);
  virtual void sendpacket(const void* data1, int32_t length1, const void* data2, int32_t length2);
  virtual void sendpacket(const void* data1, int32_t length1, const void* data2, int32_t length2, const void* data3,
                          int32_t length3);

  // Stops the heartbeat (once; from any thread).
  void cancel_heartbeat() { heartbeat_.cancel_timer(); }
  HeartbeatTimer<VqConnection, boost::shared_ptr<Connection>>& heartbeat() { return heartbeat_; }

  // The message kind of a whole frame with a body, plain or zlib-compressed (only its data
  // header is inflated); 0 for any other frame.
  static uint32_t DataKind(const unsigned char* frame, size_t size);
  // Decodes a whole frame held in a string in place. Always true.
  static bool preprocess(std::string* frame);
  // Encodes data header plus data (or data alone) with a conversion code. 1 with
  // the encoded buffer in out (released with the function in freeFunction); 0
  // when the conversion gave nothing: then, in the first form, out holds a
  // ZOL_Malloc copy of data header plus data for the caller to ZOL_Free.
  static int AlterData(const tagDATAHEADER* dataHeader, int mode, void* key, const void* data, int32_t length,
                       void** out, int* outLength, void** freeFunction);
  static int AlterData(int mode, void* key, const void* data, int32_t length, void** out, int* outLength,
                       void** freeFunction);
  // A key file "keys/<name>.pri" (".pri2" for the second form), falling back to
  // the name "_DYAPXL_"; buf must hold ZOL_KEYFILE_MAX bytes. buf, or null.
  static unsigned char* Get_Private_RsaKey(const char* name, unsigned char* buf, bool secondForm);

 protected:
  int64_t max_body_length() override;
  // Inflates a whole zlib frame (header, then its compressed body) as preprocess_request does,
  // into out as header plus plain body, for a subclass that leaves it to its consumer; false,
  // out untouched, when it does not inflate within the body limit. Any thread.
  bool inflate_frame(const unsigned char* frame, ReallocBuffer& out);
  // A write on the calling thread counts for the heartbeat as a queued one does.
  void wrote_directly(size_t bytes) override;

 private:
  HeartbeatTimer<VqConnection, boost::shared_ptr<Connection>> heartbeat_;
};
