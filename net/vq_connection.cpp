/*
 * Turns received frames with an encoded body into plain frames before they are delivered, and
 * queues outgoing frames and heartbeats. The overrides check and measure a header,
 * preprocess_request rewrites the read buffer, and VqHandler passes the frame to response(). A
 * decoded frame gets its new length and the plain code together, while one that fails to decode
 * keeps both old values, which is how a receiver tells them apart. Successful reads and writes
 * touch the heartbeat timer, and the failure and close paths cancel it before the connection is
 * marked closed. The static helpers do the same decoding and encoding on memory that belongs to no
 * connection.
 */
#include "net/vq_connection.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "net/netlog.h"
#include "protocol/convert.h"
#include "protocol/zol_protocol.h"
#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"

using boost::system::error_code;

namespace {

tagPROTOCOLHEADER* HeaderOf(unsigned char* frame) { return reinterpret_cast<tagPROTOCOLHEADER*>(frame); }

// The key-name field up to its first zero byte, never more than its 40 bytes.
std::string KeyName(const tagPROTOCOLHEADER* h) {
  // A name that fills the whole field has no terminator, so the length is bounded by the field and
  // not by a zero byte.
  return std::string(h->keyName, strnlen(h->keyName, sizeof h->keyName));
}

// The key a conversion code needs from a key file, or null.
void* KeyFor(const tagPROTOCOLHEADER* h, unsigned char* buf) {
  // The returned key lies in buf, so buf must outlive the conversion that uses it. Codes other
  // than these two get null.
  if (h->prop == ZOL_PROP_RSA || h->prop == ZOL_PROP_OPENSSL_RSA)
    return VqConnection::Get_Private_RsaKey(KeyName(h).c_str(), buf, h->prop == ZOL_PROP_OPENSSL_RSA);
  return nullptr;
}

// Decodes length bytes of body; the new buffer and its length, or null.
void* Decode(const tagPROTOCOLHEADER* h, void* body, int& length, void*& freeFunction) {
  unsigned char key[ZOL_KEYFILE_MAX];
  // The conversion takes pointer and length by reference, so it works on a local pointer and the
  // caller's length starts as the encoded size.
  void* data = body;
  length = h->length;
  freeFunction = nullptr;
  void* out = VqCrypt_ConvertDataEx(int(h->prop), KeyFor(h, key), 0, data, length, freeFunction);
  if (!out) {
    // A plain body also ends here, because there is nothing to convert; only a real conversion
    // code is worth a warning.
    if (h->prop != ZOL_PROP_PLAIN)
      zolnet::Log(spdlog::level::warn, "frame {} with conversion code {} delivered undecoded", h->vid, h->prop);
    return nullptr;
  }
  // The decoded frame must still be countable in a signed 32-bit size.
  if (int64_t(length) + int64_t(ZOL_HEADER_SIZE) > INT32_MAX) {
    // With the 84-byte header the largest body is 2147483647 - 84 = 2147483563 bytes. A longer
    // result is freed here, since the caller sees null and cannot release it.
    reinterpret_cast<ZOL_FreeFunc>(freeFunction)(out, 0);
    return nullptr;
  }
  return out;
}

void Release(void* out, void* freeFunction) {
  // The conversion names the function that fits its buffer; without one the buffer goes back to
  // ZOL_Free. Mixing the two would corrupt the heap.
  if (freeFunction)
    reinterpret_cast<ZOL_FreeFunc>(freeFunction)(out, 0);
  else
    ZOL_Free(out);
}

unsigned char* GrowBuffer(void* ctx, size_t n) {
  ReallocBuffer* b = static_cast<ReallocBuffer*>(ctx);
  // Growing may move the block, so the pointer is fetched again afterwards and the inflater must
  // use the one returned.
  b->extend(n);
  return b->getPtr();
}

// The pages of a large block given back in steps before it is freed: unmapping a gigabyte of
// pages at once holds the process's memory map long enough to stall every other thread that
// touches a new page meanwhile, while dropping them a slice at a time leaves it shared.
void DropPagesInSteps(ReallocBuffer& b) {
  constexpr uintptr_t kStep = uintptr_t(32) << 20;
  if (b.capacity() <= kStep) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down to page bounds, so that madvise gets an aligned
  // address and no page shared with a neighbouring block is dropped. With 4096-byte pages a block
  // at 0x1010 starts at 0x2000. The contents are lost, so the block may only be freed after this.
  uintptr_t at = (uintptr_t(b.getPtr()) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(b.getPtr()) + b.capacity()) & ~(page - 1);
  while (at < end) {
    // A range of 100 MiB goes in slices of 32, 32, 32 and 4 MiB.
    const uintptr_t n = std::min(kStep, end - at);
    madvise(reinterpret_cast<void*>(at), size_t(n), MADV_DONTNEED);
    at += n;
  }
}

// A zlib body inflated straight into a new frame block behind a copy of the
// header: the peak is the compressed plus the plain size, and the plain bytes
// are written once. false, with out untouched, for a body that does not
// inflate or whose plain size passes maxBody (the largest body the connection
// takes, which keeps header and body countable in a signed 32-bit size).
bool InflateFrame(const unsigned char* frameIn, ReallocBuffer& out, int64_t maxBody) {
  tagPROTOCOLHEADER h;
  // The header is kept in a local copy and changed there, so the input frame stays as received if
  // inflating fails.
  memcpy(&h, frameIn, sizeof h);
  ReallocBuffer frame(ZOL_HEADER_SIZE);
  int64_t n = -1;
  try {
    // Passing the header size as the offset leaves room in front of the plain bytes, which spares
    // moving them later. Running out of memory counts as a body that does not inflate.
    n = zolproto::InflateInto(frameIn + ZOL_HEADER_SIZE, size_t(h.length), ZOL_HEADER_SIZE, GrowBuffer, &frame);
  } catch (const std::bad_alloc&) {
    n = -1;
  }
  if (n < 0 || n > maxBody || n + int64_t(ZOL_HEADER_SIZE) > INT32_MAX) {
    zolnet::Log(spdlog::level::warn, "frame {} with conversion code {} delivered undecoded", h.vid, h.prop);
    DropPagesInSteps(frame);
    return false;
  }
  // The block may have grown beyond what was needed, so it is cut to header plus body before it is
  // handed over.
  frame.resize(ZOL_HEADER_SIZE + size_t(n));
  frame.fit();
  h.length = int32_t(n);
  h.prop = ZOL_PROP_PLAIN;
  memcpy(frame.getPtr(), &h, sizeof h);
  // The swap comes last, after everything that can fail, so out changes only on success.
  out.swap(frame);
  return true;
}

// The cast is unchecked: a VqHandler may only serve connections that are VqConnection objects.
VqConnection* AsVq(const boost::shared_ptr<Connection>& conn) { return static_cast<VqConnection*>(conn.get()); }

}  // namespace

// ---- VqHandler ----

void VqHandler::handle_request(Request& request, boost::shared_ptr<Connection> conn) { conn->response(request); }

void VqHandler::handle_request_receive(Request& request, boost::shared_ptr<Connection> conn) {
  tagPROTOCOLHEADER* h = HeaderOf(request.data);
  // Frames without a body, such as heartbeats, have nothing to decode.
  if (h->length == 0) return handle_request(request, conn);
  int length = 0;
  void* freeFunction = nullptr;
  void* out = Decode(h, request.data + ZOL_HEADER_SIZE, length, freeFunction);
  if (!out) return handle_request(request, conn);
  ReallocBuffer frame(ZOL_HEADER_SIZE + size_t(length));
  // The header is updated in the received frame first and then copied, so the caller's header
  // changes as well while its body stays encoded.
  h->length = length;
  h->prop = ZOL_PROP_PLAIN;
  memcpy(frame.getPtr(), request.data, ZOL_HEADER_SIZE);
  memcpy(frame.getPtr() + ZOL_HEADER_SIZE, out, size_t(length));
  Release(out, freeFunction);
  // The request points into the local frame, which is gone when this method returns. A handler
  // that needs the bytes longer must copy them.
  Request decoded{frame.getPtr(), int32_t(frame.size())};
  handle_request(decoded, conn);
}

void VqHandler::handle_read_error(const error_code& ec, boost::shared_ptr<Connection> conn) {
  VqConnection* c = AsVq(conn);
  zolnet::Log(spdlog::level::warn, "{}:{} {}: connection closed", c->ip(), c->port(), ec.message());
  End(ec, c);
}

void VqHandler::handle_write_error(const error_code& ec, boost::shared_ptr<Connection> conn) {
  VqConnection* c = AsVq(conn);
  // The socket is still whole here: what the end drops is counted as a drain's end counts it.
  const Connection::Unwritten cut = c->unwritten();
  zolnet::Log(spdlog::level::warn,
              "{}:{} {}: connection closed, dropped: {} queued frames ({} bytes) not written whole, {} bytes in "
              "the socket not taken by the peer, {} answers still being built",
              c->ip(), c->port(), ec.message(), cut.frames, cut.bytes, cut.unsent, cut.building);
  End(ec, c);
}

void VqHandler::End(const error_code& ec, VqConnection* c) {
  // The timer goes first so that no heartbeat fires during the teardown, and the waiting requests
  // are failed before the socket is closed.
  c->cancel_heartbeat();
  // Waiting requests must not hang on a connection that reads no more.
  c->on_read_error(ec);
  c->close();
}

void VqHandler::handle_write_completed(size_t, boost::shared_ptr<Connection>) {}

// ---- VqConnection ----

VqConnection::VqConnection(boost::asio::io_context& io, VqHandler& handler, int heartbeatSeconds)
    : Connection(io, handler), heartbeat_(this, io, heartbeatSeconds) {}

VqConnection::~VqConnection() {
  // The paths that mark a connection closed have already cancelled the timer, so only one
  // destroyed while still open needs it here.
  if (!is_closed()) heartbeat_.cancel_timer();
}

void VqConnection::handle_read(const error_code& ec, size_t bytes) {
  // A draining connection only reads to drop: the base class sees its end.
  if (draining()) return Connection::handle_read(ec, bytes);
  if (ec) {
    // An error ends here without reaching the base class; on_read_error is virtual, so a subclass
    // can fail its waiting requests at this point.
    heartbeat_.cancel_timer();
    on_read_error(ec);
    return;
  }
  // The timer is touched before the base class handles the bytes, so time spent on a frame does
  // not count as silence.
  heartbeat_.touch_read();
  Connection::handle_read(ec, bytes);
}

void VqConnection::handle_write(const error_code& ec, size_t bytes) {
  // While draining, the base class must see the failure, because it reports the drain's end.
  // Successful writes still take the normal path below.
  if (ec && draining()) return Connection::handle_write(ec, bytes);
  if (ec) {
    heartbeat_.cancel_timer();
    on_write_error(ec);
    return;
  }
  heartbeat_.touch_write();
  Connection::handle_write(ec, bytes);
}

void VqConnection::wrote_directly(size_t bytes) {
  heartbeat_.touch_write();
  Connection::wrote_directly(bytes);
}

int VqConnection::send(const shared_const_buffer& buffer) { return Connection::send(buffer); }
int VqConnection::post_send(const shared_const_buffer& buffer) { return Connection::post_send(buffer); }

int32_t VqConnection::data_length(const unsigned char* header) {
  uint32_t n;
  // Copying avoids an unaligned read. The bytes are taken in host order, and a value of 2^31 or
  // more comes out negative.
  memcpy(&n, header + 16, 4);
  return int32_t(n);
}

bool VqConnection::valid_head(const unsigned char* header) { return memcmp(header, "dBuG", 4) == 0; }

bool VqConnection::valid_packet(const unsigned char*, size_t) { return true; }

int64_t VqConnection::max_body_length() {
  // The configured stream limit applies unless it exceeds what header and body can hold in a
  // signed 32-bit size.
  const int64_t limit = ZOL_GetMaxStreamSize();
  return std::min<int64_t>(limit, int64_t(INT32_MAX) - ZOL_HEADER_SIZE);
}

bool VqConnection::preprocess_request() {
  if (read_state() == 0) return true;
  ReallocBuffer& buf = read_buffer();
  const tagPROTOCOLHEADER* h = HeaderOf(buf.getPtr());
  if (h->length == 0) return true;
  if (h->prop == ZOL_PROP_ZLIB) {
    ReallocBuffer plain;
    // After the swap, plain owns the compressed frame and frees it on return. On failure buf is
    // unchanged, and the result is still true so that the frame is delivered with its code.
    if (InflateFrame(buf.getPtr(), plain, max_body_length())) buf.swap(plain);
    return true;
  }
  int length = 0;
  void* freeFunction = nullptr;
  void* out = Decode(h, buf.getPtr() + ZOL_HEADER_SIZE, length, freeFunction);
  if (!out) return true;
  try {
    // The header bytes stay in place and only the body is replaced. If resizing throws, the
    // decoded buffer is released first, or it would leak.
    buf.resize(ZOL_HEADER_SIZE + size_t(length));
  } catch (...) {
    Release(out, freeFunction);
    throw;
  }
  memcpy(buf.getPtr() + ZOL_HEADER_SIZE, out, size_t(length));
  Release(out, freeFunction);
  // Resizing may have moved the block, so h is stale and the header is located again.
  tagPROTOCOLHEADER* decoded = HeaderOf(buf.getPtr());
  decoded->length = length;
  decoded->prop = ZOL_PROP_PLAIN;
  return true;
}

bool VqConnection::preprocess_start(boost::shared_ptr<Connection> self) {
  // The timer receives the shared pointer to the connection along with the interval.
  heartbeat_.set_timer(heartbeat_.interval(), self);
  return true;
}

int VqConnection::response(Request&) { return 0; }

void VqConnection::close() {
  heartbeat_.cancel_timer();
  Connection::close();
}

bool VqConnection::close_draining(std::chrono::milliseconds bound, std::function<void(const Unwritten&)> done) {
  heartbeat_.cancel_timer();
  return Connection::close_draining(bound, std::move(done));
}

void VqConnection::on_read_error(const error_code&) { set_closed(); }

void VqConnection::on_write_error(const error_code&) {
  // After a failed write the socket is shut down as well, while a failed read only marks the
  // connection closed.
  shutdown_socket();
  set_closed();
}

void VqConnection::send_heartbeat() {
  void* frame = ZOL_Malloc(ZOL_HEADER_SIZE);
  if (!frame) return;
  // A heartbeat is a bare header: with all else zero its length is 0, so the decoding steps here
  // pass it through.
  memset(frame, 0, ZOL_HEADER_SIZE);
  memcpy(frame, "dBuG", 4);
  sendpacket(frame, int32_t(ZOL_HEADER_SIZE));
  ZOL_Free(frame);
}

void VqConnection::on_heartbeat_timeout() {
  zolnet::Log(spdlog::level::info, "{}:{} heartbeat time-out: connection closed", ip(), port());
  close();
}

bool VqConnection::heartbeat_only_check_read() { return false; }

void VqConnection::sendpacket(const void* data, int32_t length) {
  if (length < 0) return;
  post_send(shared_const_buffer(data, size_t(length)));
}

void VqConnection::sendpacket(const void* data1, int32_t length1, const void* data2, int32_t length2) {
  if (length1 < 0 || length2 < 0) return;
  // The pieces are joined before the single post_send; queued separately, another sender's frame
  // could land between them.
  std::string frame(static_cast<const char*>(data1), size_t(length1));
  frame.append(static_cast<const char*>(data2), size_t(length2));
  post_send(shared_const_buffer(frame));
}

void VqConnection::sendpacket(const void* data1, int32_t length1, const void* data2, int32_t length2, const void* data3,
                              int32_t length3) {
  if (length1 < 0 || length2 < 0 || length3 < 0) return;
  std::string frame(static_cast<const char*>(data1), size_t(length1));
  frame.append(static_cast<const char*>(data2), size_t(length2));
  frame.append(static_cast<const char*>(data3), size_t(length3));
  post_send(shared_const_buffer(frame));
}

bool VqConnection::inflate_frame(const unsigned char* frame, ReallocBuffer& out) {
  return InflateFrame(frame, out, max_body_length());
}

uint32_t VqConnection::DataKind(const unsigned char* frame, size_t size) {
  if (!frame || size < ZOL_HEADER_SIZE) return 0;
  tagPROTOCOLHEADER h;
  memcpy(&h, frame, sizeof h);
  // The size check above keeps the subtraction from wrapping. For 100 bytes the body may state up
  // to 16; bytes beyond the stated length are tolerated.
  if (h.length <= 0 || size_t(h.length) > size - ZOL_HEADER_SIZE) return 0;
  tagDATAHEADER d;
  if (h.prop == ZOL_PROP_PLAIN) {
    if (size_t(h.length) < sizeof d) return 0;
    memcpy(&d, frame + ZOL_HEADER_SIZE, sizeof d);
    return d.kind;
  }
  if (h.prop != ZOL_PROP_ZLIB) return 0;
  // Only as many bytes as the data header holds come out, whatever the body would inflate to.
  z_stream zs;
  // Zeroed allocator fields make zlib use its own allocator.
  memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return 0;
  zs.next_in = const_cast<Bytef*>(frame + ZOL_HEADER_SIZE);
  zs.avail_in = uInt(h.length);
  zs.next_out = reinterpret_cast<Bytef*>(&d);
  zs.avail_out = uInt(sizeof d);
  int rc = Z_OK;
  while (zs.avail_out > 0 && rc == Z_OK) rc = inflate(&zs, Z_SYNC_FLUSH);
  inflateEnd(&zs);
  // The kind counts only if the data header was filled completely; a short or damaged stream
  // leaves room in it and gives 0.
  return zs.avail_out == 0 ? d.kind : 0;
}

bool VqConnection::preprocess(std::string* frame) {
  if (!frame || frame->size() < ZOL_HEADER_SIZE) return true;
  tagPROTOCOLHEADER h;
  memcpy(&h, frame->data(), ZOL_HEADER_SIZE);
  if (h.length <= 0 || size_t(h.length) > frame->size() - ZOL_HEADER_SIZE) return true;
  int length = 0;
  void* freeFunction = nullptr;
  void* out = Decode(&h, &(*frame)[ZOL_HEADER_SIZE], length, freeFunction);
  if (!out) return true;
  h.length = length;
  h.prop = ZOL_PROP_PLAIN;
  // The new string holds the header and the decoded body alone, so bytes after the stated body
  // length are dropped.
  std::string decoded(reinterpret_cast<const char*>(&h), ZOL_HEADER_SIZE);
  decoded.append(static_cast<const char*>(out), size_t(length));
  Release(out, freeFunction);
  frame->swap(decoded);
  return true;
}

int VqConnection::AlterData(const tagDATAHEADER* dataHeader, int mode, void* key, const void* data, int32_t length,
                            void** out, int* outLength, void** freeFunction) {
  // This return and the one after a failed allocation leave the out parameters untouched, so a
  // caller should set them beforehand.
  if (!dataHeader || length < 0 || (length > 0 && !data) || !out || !outLength || !freeFunction) return 0;
  unsigned char* plain = static_cast<unsigned char*>(ZOL_Malloc(size_t(length) + ZOL_DATAHEADER_SIZE));
  if (!plain) return 0;
  memcpy(plain, dataHeader, ZOL_DATAHEADER_SIZE);
  if (length) memcpy(plain + ZOL_DATAHEADER_SIZE, data, size_t(length));
  // The conversion works on locals, so the plain copy already stored in out stays valid if it
  // fails. On success that copy is freed and out points to the encoded buffer.
  void* d = plain;
  int n = length + int(ZOL_DATAHEADER_SIZE);
  void* f = nullptr;
  *out = plain;
  *outLength = n;
  *freeFunction = nullptr;
  if (!VqCrypt_ConvertDataEx(mode, key, 1, d, n, f)) return 0;
  ZOL_Free(plain);
  *out = d;
  *outLength = n;
  *freeFunction = f;
  return 1;
}

int VqConnection::AlterData(int mode, void* key, const void* data, int32_t length, void** out, int* outLength,
                            void** freeFunction) {
  if (!out || !outLength || !freeFunction) return 0;
  // Nothing is copied in this form: when the conversion gives 0, out points to the caller's own
  // data and must not be freed as a new buffer.
  void* d = const_cast<void*>(data);
  int n = length;
  void* f = nullptr;
  *out = d;
  *outLength = n;
  *freeFunction = nullptr;
  if (!VqCrypt_ConvertDataEx(mode, key, 1, d, n, f)) return 0;
  *out = d;
  *outLength = n;
  *freeFunction = f;
  return 1;
}

unsigned char* VqConnection::Get_Private_RsaKey(const char* name, unsigned char* buf, bool secondForm) {
  return ZOL_Protocol::Get_Private_RsaKey(name, buf, secondForm);
}
