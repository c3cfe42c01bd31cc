#pragma once
// A connection to an event service (message kind 9): registers a server with a
// 116-byte record, keeps the connection id the service assigns, subscribes to
// event numbers and announces that the server is ready.
//
// The *_sync operations write and read the socket directly on the calling
// thread, outside the write queue and the strand: use them before reading is
// started, or when no queued write is in flight. They report every failure in
// the error code; the connection id and reply text change only after a whole,
// well-formed registration reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

#include "net/vq_connection.h"

// The registration record; its contents belong to the caller and the service.
struct tagREGISTER_DATA {
  unsigned char bytes[116];
};
static_assert(sizeof(tagREGISTER_DATA) == 116, "registration record is 116 bytes");

class VqEventConnection : public VqConnection {
 public:
  enum : uint32_t { kKind = 9, kRegister = 0, kSubscribe = 2, kServerReady = 6602 };
  // Header, data header, then payload length, connection id, command, reserved.
  static constexpr size_t kPrefixSize = 108;

  VqEventConnection(boost::asio::io_context& io, VqHandler& handler, int heartbeatSeconds);
  ~VqEventConnection() override;

  virtual void register_server_sync(const tagREGISTER_DATA& data, boost::system::error_code& ec);
  // Queued as one frame; the reply reaches the handler, the connection id is not taken from it.
  virtual void register_server_async(const tagREGISTER_DATA& data, boost::system::error_code& ec);
  // The bytes written (0 with an invalid count).
  virtual size_t subscribe_event_sync(const int32_t* events, int count, boost::system::error_code& ec);
  virtual void send_server_ready_sync(boost::system::error_code& ec);

  uint32_t connection_id() const { return connection_id_; }
  const std::string& reply_text() const { return reply_text_; }

  // The first 108 bytes of an event frame.
  static std::string Prefix(uint32_t payloadLength, uint32_t connectionId, uint32_t command);

 private:
  uint32_t connection_id_ = 0;
  std::string reply_text_;
};
