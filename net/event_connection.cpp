#include "net/event_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

using boost::system::error_code;
namespace asio = boost::asio;

namespace {

// The body of a registration reply must reach the connection id (offsets 12 to 15).
constexpr int32_t kMinReplyBody = 16;
// The reply text starts behind the data header and the four words.
constexpr size_t kReplyTextOffset = 28;
// A body is received in pieces of at most this size, so an announced length
// costs memory only as its bytes arrive.
constexpr size_t kReadPiece = 1 << 20;

// Waits without limit until the socket is ready; asio's own wait fails at once
// on a socket the caller put into non-blocking mode.
void WaitReady(asio::ip::tcp::socket& s, short events, error_code& ec) {
  pollfd p{s.native_handle(), events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) {
      ec = error_code(errno, boost::system::system_category());
      return;
    }
  }
  ec.clear();
}

uint32_t Word(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Until every byte has gone or an error; a socket in non-blocking mode is
// waited on and tried again.
size_t WriteAll(asio::ip::tcp::socket& s, std::vector<asio::const_buffer> pieces, error_code& ec) {
  size_t done = 0;
  while (!pieces.empty()) {
    ec.clear();
    size_t n = s.write_some(pieces, ec);
    done += n;
    while (!pieces.empty() && n >= pieces.front().size()) {
      n -= pieces.front().size();
      pieces.erase(pieces.begin());
    }
    if (!pieces.empty()) pieces.front() += n;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitReady(s, POLLOUT, ec);
      if (ec) return done;
      continue;
    }
    if (ec) return done;
  }
  return done;
}

size_t ReadAll(asio::ip::tcp::socket& s, void* data, size_t size, error_code& ec) {
  size_t done = 0;
  while (done < size) {
    ec.clear();
    done += s.read_some(asio::buffer(static_cast<unsigned char*>(data) + done, size - done), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitReady(s, POLLIN, ec);
      if (ec) return done;
      continue;
    }
    if (ec) return done;
  }
  return done;
}

}  // namespace

VqEventConnection::VqEventConnection(asio::io_context& io, VqHandler& handler, int heartbeatSeconds)
    : VqConnection(io, handler, heartbeatSeconds) {}

VqEventConnection::~VqEventConnection() = default;

std::string VqEventConnection::Prefix(uint32_t payloadLength, uint32_t connectionId, uint32_t command) {
  tagPROTOCOLHEADER h;
  zolproto::InitHeader(h, 0, 0, 24 + payloadLength);
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  const uint64_t dataHeader = zolproto::DataHeaderWord(kKind);
  const uint32_t words[4] = {payloadLength, connectionId, command, 0};
  out.append(reinterpret_cast<const char*>(&dataHeader), 8);
  out.append(reinterpret_cast<const char*>(words), sizeof words);
  return out;
}

void VqEventConnection::register_server_sync(const tagREGISTER_DATA& data, error_code& ec) {
  const std::string prefix = Prefix(sizeof data, 0, kRegister);
  WriteAll(socket(), {asio::buffer(prefix), asio::buffer(&data, sizeof data)}, ec);
  if (ec) return;
  unsigned char header[ZOL_HEADER_SIZE];
  int32_t length;
  do {
    ReadAll(socket(), header, sizeof header, ec);
    if (ec) return;
    memcpy(&length, header + 16, 4);
  } while (length == 0);  // header-only frames (heartbeats) before the reply
  // Too short to hold a connection id, negative, or beyond what a frame may carry.
  if (length < kMinReplyBody || int64_t(length) > max_body_length()) {
    ec = error_code(vqnet_invalid_packet, vqnet_cat);
    return;
  }
  std::vector<unsigned char> body;
  while (body.size() < size_t(length)) {
    const size_t old = body.size(), piece = std::min(kReadPiece, size_t(length) - old);
    body.resize(old + piece);
    ReadAll(socket(), body.data() + old, piece, ec);
    if (ec) return;
  }
  connection_id_ = Word(body.data() + 12);
  if (int32_t(Word(body.data() + 8)) > 4 && body.size() >= kReplyTextOffset)
    reply_text_.assign(reinterpret_cast<const char*>(body.data()) + kReplyTextOffset, body.size() - kReplyTextOffset);
}

void VqEventConnection::register_server_async(const tagREGISTER_DATA& data, error_code&) {
  const std::string prefix = Prefix(sizeof data, 0, kRegister);
  sendpacket(prefix.data(), int32_t(prefix.size()), &data, int32_t(sizeof data));
}

size_t VqEventConnection::subscribe_event_sync(const int32_t* events, int count, error_code& ec) {
  // The payload length must fit the frame's signed body length.
  if (count < 0 || (count > 0 && !events) || int64_t(count) * 4 + 24 > int64_t(max_body_length())) {
    ec = asio::error::invalid_argument;
    return 0;
  }
  const size_t payload = size_t(count) * 4;
  const std::string prefix = Prefix(uint32_t(payload), connection_id_, kSubscribe);
  return WriteAll(socket(), {asio::buffer(prefix), asio::buffer(events, payload)}, ec);
}

void VqEventConnection::send_server_ready_sync(error_code& ec) {
  const std::string frame = Prefix(0, connection_id_, kServerReady);
  WriteAll(socket(), {asio::buffer(frame)}, ec);
}
