/*
 * Turns requests into framed messages, each with its own id, and pairs reply frames with the
 * futures and callbacks that wait for them. A send builds header and body, registers a promise
 * under the vid and only then queues the bytes. An incoming frame passes from response or
 * response_taken through Deliver and Dispatch to DeliverReply, which completes the promise; a
 * frame nobody waits for ends in a handler chosen by its kind. wait_mutex guards both maps and
 * broken_, and a promise is completed and taken off its map under one hold of it, so none is set
 * twice.
 */
#include "client/client_connection.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/make_shared.hpp>

#include "net/netlog.h"
#include "protocol/codec.h"
#include "protocol/zol_protocol.h"
#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"

using boost::system::error_code;

namespace {

// Request ids of the whole process; the first one taken is 1, and the count
// wraps modulo 2^32.
std::atomic<uint32_t> task_vid{1};

// length counts the bytes that follow this header, so a frame with a body includes the data header
// in it.
tagPROTOCOLHEADER MakeHeader(int vid, uint32_t prop, uint32_t length, const char* service) {
  // Zeroing first pads a short service name with zeros and leaves eventName all zero for a null
  // service.
  tagPROTOCOLHEADER h{};
  h.magic = ZOL_PROTOCOL_MAGIC;
  h.vid = uint32_t(vid);
  h.prop = prop;
  h.length = int32_t(length);
  // A name of 20 bytes or more fills the field with no terminator.
  if (service) memcpy(h.eventName, service, strnlen(service, sizeof h.eventName));
  return h;
}

// The struct goes out as it lies in memory, so its field order, padding and byte order are the
// wire format.
void AppendHeader(std::string* out, const tagPROTOCOLHEADER& h) {
  out->append(reinterpret_cast<const char*>(&h), sizeof h);
}

// MakeProtocol announces ZOL_DATAHEADER_SIZE bytes for this string, so the size of the struct and
// that constant must agree.
std::string DataHeader(int kind) {
  tagDATAHEADER d{uint32_t(kind), ZOL_DATA_VERSION, 0, 0};
  return std::string(reinterpret_cast<const char*>(&d), sizeof d);
}

// A result not built from a reply frame.
Result Plain(int vid, int error, std::string data, int status) {
  Result r;
  r.vid = vid;
  r.error = error;
  r.data = std::move(data);
  r.status = status;
  return r;
}

// A login body from the encoder of the protocol, or empty.
std::string LoginBody(const char* user, const char* password) {
  // The encoder's stream is owned here: its bytes are copied out and it is released before
  // returning. If the encoder gives none, the login frame carries just a data header.
  TStream* s = c_zolEncodeProtocolLogin(user ? user : "", password ? password : "");
  if (!s) return std::string();
  std::string body(reinterpret_cast<const char*>(s->data), size_t(s->size));
  ZOL_DelStrm(s);
  return body;
}

// One deflate state per thread, reset for each body: the bytes of compress() at its default
// level, without allocating and clearing its quarter megabyte of state for every request.
class Deflater {
 public:
  ~Deflater() {
    if (ready_) deflateEnd(&zs_);
  }
  // The zlib stream of n bytes at in, written to out (room bytes): its length, or 0 when it
  // does not fit or deflate fails.
  size_t Pack(const void* in, size_t n, unsigned char* out, size_t room) {
    // zlib counts in uInt, which a larger size would not fit. The 0 makes AppendZipped fall back
    // to the plain body.
    if (n > INT32_MAX || room > INT32_MAX) return 0;
    // ready_ is set only once deflateInit has succeeded, so a failed initialisation is tried again
    // at the next call and the destructor never ends a state that was not set up.
    if (!ready_) {
      memset(&zs_, 0, sizeof zs_);
      if (deflateInit(&zs_, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
      ready_ = true;
    } else if (deflateReset(&zs_) != Z_OK) {
      return 0;
    }
    static const unsigned char empty = 0;
    // An empty body may come with a null pointer, so zlib is given a valid address with a count of
    // 0.
    zs_.next_in = n ? static_cast<Bytef*>(const_cast<void*>(in)) : const_cast<Bytef*>(&empty);
    zs_.avail_in = uInt(n);
    zs_.next_out = out;
    zs_.avail_out = uInt(room);
    // One call with Z_FINISH reaches Z_STREAM_END only if the whole stream fitted into room. An
    // unfinished stream needs no cleanup here, as the next call resets it.
    return deflate(&zs_, Z_FINISH) == Z_STREAM_END ? size_t(zs_.total_out) : 0;
  }

 private:
  z_stream zs_;
  bool ready_ = false;
};

// Frames can be built on several threads at once; a state per thread lets them compress without a
// lock.
thread_local Deflater deflater;

}  // namespace

// ---- VqClientHandler ----

void VqClientHandler::handle_request(Request& request, boost::shared_ptr<Connection> conn) { conn->response(request); }

void VqClientHandler::handle_request_receive(Request& request, boost::shared_ptr<Connection> conn) {
  handle_request(request, conn);
}

void VqClientHandler::handle_write_completed(size_t, boost::shared_ptr<Connection>) {}

// ---- frames ----

int VqClientConnection::next_vid() { return int32_t(task_vid.fetch_add(1)); }

// Appends to out, keeping what is there. A payload of 10 bytes gives a header length of 10 +
// ZOL_DATAHEADER_SIZE. Nothing is registered here, so a caller that wants the reply must do that
// with the returned vid.
int VqClientConnection::MakeProtocol(std::string* out, int kind, const void* data, size_t size, const char* service) {
  const int vid = next_vid();
  AppendHeader(out, MakeHeader(vid, ZOL_PROP_PLAIN, uint32_t(size + ZOL_DATAHEADER_SIZE), service));
  out->append(DataHeader(kind));
  if (size) out->append(static_cast<const char*>(data), size);
  return vid;
}

int VqClientConnection::MakeProtocol_zip(std::string* out, int kind, const void* data, size_t size,
                                         const char* service) {
  const int vid = next_vid();
  // The data header is compressed together with the payload, so the receiver must inflate the body
  // before it can read the kind.
  std::string plain = DataHeader(kind);
  if (size) plain.append(static_cast<const char*>(data), size);
  AppendZipped(out, MakeHeader(vid, ZOL_PROP_PLAIN, 0, service), plain);
  return vid;
}

// A 100-byte body that packs to 60 leaves as zlib with length 60; one that would need 101 makes
// Pack return 0 and leaves plain with length 100.
void VqClientConnection::AppendZipped(std::string* out, tagPROTOCOLHEADER header, const std::string& plain) {
  // The target holds exactly the plain size: zlib either shrinks the body or fails.
  unsigned char* target = static_cast<unsigned char*>(ZOL_Malloc(plain.size()));
  // A failed allocation counts like a failed deflate: the request still goes out, uncompressed.
  const size_t packed = target ? deflater.Pack(plain.data(), plain.size(), target, plain.size()) : 0;
  const bool zipped = packed != 0;
  // Both fields must be final before AppendHeader copies the struct's bytes into out.
  header.prop = zipped ? ZOL_PROP_ZLIB : ZOL_PROP_PLAIN;
  header.length = int32_t(zipped ? packed : plain.size());
  AppendHeader(out, header);
  if (zipped)
    out->append(reinterpret_cast<const char*>(target), packed);
  else
    out->append(plain);
  ZOL_Free(target);
}

// ---- VqClientConnection ----

VqClientConnection::VqClientConnection(boost::asio::io_context& io, VqClientHandler& handler, const VqClientConfig& cfg)
    : VqConnection(io, handler, cfg.heartbeat), config(cfg), resolver_(io) {}

VqClientConnection::~VqClientConnection() = default;

void VqClientConnection::start() {
  allow_direct_writes();
  VqConnection::start();
}

// The promise enters the map before the frame is sent; otherwise a fast reply could find no waiter
// and go to a kind handler. The send itself runs outside the lock, because Fail and the error path
// through wakeup_all_wait_vid take wait_mutex, which is not recursive.
ResultFuture VqClientConnection::Register(const std::string& frame, int vid, ResultCallback cb) {
  auto p = boost::make_shared<ResultPromise>();
  ResultFuture f = p->get_future();
  {
    std::lock_guard<std::mutex> lock(wait_mutex);
    // Tested under the same lock that wakeup_all_wait_vid holds while setting it: a request is
    // either in the map when all are failed or sees the flag here, so none is left waiting on a
    // dead connection.
    if (broken_) {
      // Nothing will answer on a connection that has failed.
      Result r = Plain(vid, kResultConnectionLost, std::string(), kResultNormal);
      p->set_value(r);
      // This callback runs on the sending thread, before the future has been returned to the
      // caller.
      if (cb) cb(this, &r);
      return f;
    }
    wait_promises.emplace(vid, p);
    if (cb) wait_callbacks[vid] = std::move(cb);
  }
  if (!send_tagged(shared_const_buffer(frame), vid)) {
    // A peer that stopped reading holds the queue: this request ends as lost, the connection goes on.
    zolnet::Log(spdlog::level::warn, "{} request {} of {} bytes not sent: the write queue holds {} bytes", config.user,
                vid, frame.size(), send_pending());
    // If the connection broke in the meantime, the promise is already completed and gone from the
    // map, and Fail does nothing.
    Fail(vid, kResultConnectionLost, kResultNormal);
  }
  return f;
}

ResultFuture VqClientConnection::send(int kind, const void* data, size_t size, const char* service, int* vid_out,
                                      ResultCallback cb) {
  std::string frame;
  const int vid = MakeProtocol(&frame, kind, data, size, service);
  // Stored before Register, since the callback may run inside that call or on another thread
  // before it returns and may need the id.
  if (vid_out) *vid_out = vid;
  return Register(frame, vid, std::move(cb));
}

ResultFuture VqClientConnection::send_zip(int kind, const void* data, size_t size, const char* service, int* vid_out,
                                          ResultCallback cb) {
  std::string frame;
  const int vid = MakeProtocol_zip(&frame, kind, data, size, service);
  if (vid_out) *vid_out = vid;
  return Register(frame, vid, std::move(cb));
}

// The reply completes the returned future and does not reach handle_login, so on_login is not
// called on this path: whoever holds the future has to decode the answer. Null arguments are
// encoded as empty strings.
ResultFuture VqClientConnection::login_use_future(const char* user, const char* password, ResultCallback cb) {
  if (config.user.empty() && user) config.user = user;
  if (config.password.empty() && password) config.password = password;
  const std::string body = LoginBody(user, password);
  return send_zip(P_LOGIN, body.data(), body.size(), nullptr, nullptr, std::move(cb));
}

ResultFuture VqClientConnection::login_use_future() {
  // Copies keep the pointers valid while the overload may assign to config.
  const std::string user = config.user, password = config.password;
  return login_use_future(user.c_str(), password.c_str(), ResultCallback());
}

ResultFuture VqClientConnection::login_op(ResultCallback cb) {
  const std::string user = config.user, password = config.password;
  return login_use_future(user.c_str(), password.c_str(), std::move(cb));
}

// No promise is registered, so an answer goes to handle_logout. The connection stays open and the
// login mark is left as it is.
int VqClientConnection::logout() {
  std::string frame;
  AppendHeader(&frame, MakeHeader(0, ZOL_PROP_PLAIN, ZOL_DATAHEADER_SIZE, nullptr));
  frame.append(DataHeader(P_LOGOUT));
  post_send(shared_const_buffer(frame));
  return 0;
}

// A reply that still arrives later finds no waiter and goes to the handler of its kind.
int VqClientConnection::ignore(int vid) { return Fail(vid, 0, kResultIgnored); }

// Lookup, completion and removal happen under one lock, so a reply arriving at the same moment
// either wins and leaves nothing to fail here, or finds no waiter. The callback runs after the
// future is ready.
int VqClientConnection::Fail(int vid, int error, int status) {
  std::lock_guard<std::mutex> lock(wait_mutex);
  int found = 0;
  auto it = wait_promises.find(vid);
  if (it != wait_promises.end()) {
    Result r = Plain(vid, error, std::string(), status);
    it->second->set_value(r);
    auto cb = wait_callbacks.find(vid);
    if (cb != wait_callbacks.end() && cb->second) cb->second(this, &r);
    wait_promises.erase(it);
    found = 1;
  }
  wait_callbacks.erase(vid);
  return found;
}

// The local waiter ends first, with the ignored status. A 0 means the request was already answered
// or never registered, and then nothing is sent to the server.
int VqClientConnection::cancel(int vid) {
  if (!ignore(vid)) return 0;
  // A request none of whose bytes went out leaves the queue: the server never saw it.
  if (withdraw(vid)) return 1;
  std::string frame;
  // The frame reuses the vid of the request being cancelled instead of taking a new one; that is
  // what names the request to the server.
  AppendHeader(&frame, MakeHeader(vid, ZOL_PROP_PLAIN, ZOL_DATAHEADER_SIZE, nullptr));
  frame.append(DataHeader(P_CANCEL));
  post_send(shared_const_buffer(frame));
  return 1;
}

// The frame is a bare header with length 0 and no data header; its prop alone carries the meaning.
int VqClientConnection::remove(int vid) {
  std::string frame;
  AppendHeader(&frame, MakeHeader(vid, ZOL_PROP_REMOVE, 0, nullptr));
  // Nobody waits on it: it may leave together with the next request.
  send_coalesced(shared_const_buffer(frame));
  return 0;
}

// A failure that comes without an error code is reported as -1, so the result cannot be mistaken
// for the error 0 of a successful connect.
void VqClientConnection::handle_connect_error_use_future(const error_code& ec, ResultPromisePtr p) {
  if (ec)
    p->set_value(Plain(0, ec.value(), ec.message(), 0));
  else
    p->set_value(Plain(0, -1, "connect error", 0));
}

// The future is completed before reading starts, so its holder may already be sending while
// start() runs.
void VqClientConnection::handle_connected_use_future(boost::shared_ptr<VqClientConnection> self, ResultPromisePtr p) {
  p->set_value(Plain(0, 0, std::string(), 0));
  self->start();
}

void VqClientConnection::handle_connect_error(const error_code&) { fputs("connect error!\n", stderr); }

// Logs in without registering a promise: the reply finds no waiter and passes through handle_login
// to on_login, unlike the reply to login_use_future. The login frame is queued before reading
// starts.
void VqClientConnection::handle_connected(boost::shared_ptr<VqClientConnection> self) {
  const std::string body = LoginBody(config.user.c_str(), config.password.c_str());
  std::string frame;
  MakeProtocol_zip(&frame, P_LOGIN, body.data(), body.size(), nullptr);
  self->post_send(shared_const_buffer(frame));
  self->start();
}

int VqClientConnection::on_login(int code, char* message) {
  if (code != 0) {
    fprintf(stderr, "%s login error(%d,%s)!\n", config.user.c_str(), code, message ? message : "");
    // close() takes wait_mutex to fail the waiters. That works here because DeliverReply has
    // released it before Dispatch calls a handler.
    close();
    return 0;
  }
  // Only an accepted login marks the connection.
  set_logined(1);
  return 0;
}

int VqClientConnection::on_logout(int, char*) { return 0; }

int VqClientConnection::on_error(const char* text) {
  fprintf(stderr, "ERROR: %s %s\n", config.user.c_str(), text ? text : "");
  return 0;
}

void VqClientConnection::on_download_key(int, int, int, char*, char*) {}
void VqClientConnection::on_download_list(int, int, int, char*, int, int*, char**, double*) {}
void VqClientConnection::on_delete_key(int, int, int, char*, char*) {}
void VqClientConnection::on_upload_key(int, int, int, char*, int, char*, double) {}

// message belongs to this method and is freed once on_login returns, so an override that wants to
// keep the text must copy it. A reply that does not decode leaves the connection open and
// unmarked.
void VqClientConnection::handle_login(ZOL_Protocol* p) {
  int code = 0;
  char* message = nullptr;
  if (!c_zolDecodeProtocolLoginReturn(p->GetData(), int(p->GetDataLength()), &code, &message)) {
    on_error("decode login error");
    return;
  }
  on_login(code, message);
  ZOL_Free(message);
}

// Reads the reply with the decoder for delete-key replies, so on_download_key gets error, type and
// key name but no key content.
void VqClientConnection::handle_download_key(ZOL_Protocol* p) {
  int errorno = 0, type = 0;
  char *errormsg = nullptr, *keyname = nullptr;
  if (!c_zolDecodeProtocolDeleteKeyReturn(p->GetData(), int(p->GetDataLength()), &errorno, &errormsg, &type,
                                          &keyname)) {
    on_error("decode download key error!");
    return;
  }
  // Both strings are valid only during the callback.
  on_download_key(int(p->GetVID()), type, errorno, errormsg, keyname);
  ZOL_Free(errormsg);
  ZOL_Free(keyname);
}

void VqClientConnection::handle_delete_key(ZOL_Protocol* p) {
  int errorno = 0, type = 0;
  char *errormsg = nullptr, *keyname = nullptr;
  if (!c_zolDecodeProtocolDeleteKeyReturn(p->GetData(), int(p->GetDataLength()), &errorno, &errormsg, &type,
                                          &keyname)) {
    on_error("decode delete key error!");
    return;
  }
  on_delete_key(int(p->GetVID()), type, errorno, errormsg, keyname);
  ZOL_Free(errormsg);
  ZOL_Free(keyname);
}

void VqClientConnection::handle_upload_key(ZOL_Protocol* p) {
  int errorno = 0, type = 0, lastmodified = 0;
  char *errormsg = nullptr, *keyname = nullptr;
  double datetime = 0;
  if (!c_zolDecodeProtocolUploadKeyReturnEx(p->GetData(), int(p->GetDataLength()), &errorno, &errormsg, &type,
                                            &lastmodified, &keyname, &datetime)) {
    on_error("decode upload key error");
    return;
  }
  on_upload_key(int(p->GetVID()), type, errorno, errormsg, lastmodified, keyname, datetime);
  ZOL_Free(errormsg);
  ZOL_Free(keyname);
}

// The decoder returns three parallel arrays of count entries, all owned here and released after
// the callback.
void VqClientConnection::handle_download_list(ZOL_Protocol* p) {
  int errorno = 0, type = 0, count = 0;
  char* errormsg = nullptr;
  int* lastmodified = nullptr;
  char** keys = nullptr;
  double* datetimes = nullptr;
  if (!c_zolDecodeProtocolListReturnEx(p->GetData(), int(p->GetDataLength()), &errorno, &errormsg, &type, &count,
                                       &lastmodified, &keys, &datetimes)) {
    on_error("decode download list error!");
    return;
  }
  on_download_list(int(p->GetVID()), type, errorno, errormsg, count, lastmodified, keys, datetimes);
  ZOL_Free(errormsg);
  ZOL_Free(lastmodified);
  // Each key name is an allocation of its own, so the names are freed before the array that points
  // to them.
  if (keys)
    for (int i = 0; i < count; ++i) ZOL_Free(keys[i]);
  ZOL_Free(keys);
  ZOL_Free(datetimes);
}

// Frames of the kinds below are dropped unless a subclass overrides the handler.
void VqClientConnection::handle_logout(ZOL_Protocol*) {}
void VqClientConnection::handle_change_password(ZOL_Protocol*) {}
void VqClientConnection::handle_gettime(ZOL_Protocol*) {}
void VqClientConnection::handle_hq_order(ZOL_Protocol*) {}
void VqClientConnection::handle_run_func(Request&, ZOL_Protocol*) {}
void VqClientConnection::handle_cancel_hq_order(ZOL_Protocol*) {}
void VqClientConnection::handle_cancel_func(ZOL_Protocol*) {}
void VqClientConnection::handle_stop_bg_func(ZOL_Protocol*) {}
void VqClientConnection::handle_list_bg_func(ZOL_Protocol*) {}
void VqClientConnection::handle_echo(ZOL_Protocol*) {}
void VqClientConnection::handle_client_request(ZOL_Protocol*) {}
void VqClientConnection::handle_unknown(ZOL_Protocol*) {}

// The empty SharedBytes says that the caller keeps the frame's memory, so DeliverReply cannot hand
// out a part of it as its own.
int VqClientConnection::response(Request& request) { return Deliver(request, SharedBytes()); }

int VqClientConnection::response_taken(std::shared_ptr<unsigned char> frame, size_t size) {
  Request request{frame.get(), int32_t(size)};
  // Read before frame is moved from, since the move leaves it null. The temporary SharedBytes
  // holds the block until Deliver returns.
  const char* bytes = reinterpret_cast<const char*>(frame.get());
  return Deliver(request, SharedBytes(std::move(frame), bytes, size));
}

// The answer can be outdated as soon as the lock is released, so it is a hint and not a
// reservation.
bool VqClientConnection::waits_for(int vid) {
  std::lock_guard<std::mutex> lock(wait_mutex);
  return wait_promises.count(vid) != 0;
}

// Returns 0 in every case: a frame that cannot be used is logged or handed on raw, and does not
// end the connection.
int VqClientConnection::Deliver(Request& request, const SharedBytes& taken) {
  ZOL_Protocol p;
  const tagPROTOCOLHEADER* h = reinterpret_cast<const tagPROTOCOLHEADER*>(request.data);
  // A zlib body still marked as such did not inflate before delivery: it is not tried twice.
  const bool inflateFailed = request.size >= int32_t(ZOL_HEADER_SIZE) && h->prop == ZOL_PROP_ZLIB;
  const int used = p.receive(request.data, uint64_t(request.size), nullptr, inflateFailed);
  // A body whose prop is still not plain after receive was left encoded, so it is treated like one
  // that failed to decode.
  const bool encoded = used > 0 && p.GetProtocolHeader()->length != 0 && p.GetProtocolHeader()->prop != ZOL_PROP_PLAIN;
  if (used == ZOL_Protocol::RECV_BAD_BODY || encoded) {
    // Delivered as the reader holds it: the request it answers ends now, with a decode failure.
    DeliverUndecodable(request, taken);
    return 0;
  }
  // No vid is taken from a refused frame, so no waiter is completed by it.
  if (used <= 0) {
    zolnet::Log(spdlog::level::warn, "{} frame refused by the reader ({})", config.user, used);
    return 0;
  }
  // Without a body there is no data header and so no kind to dispatch on.
  if (p.GetProtocolHeader()->length == 0) return 0;
  Dispatch(request, p, taken);
  return 0;
}

// Needs a frame of at least ZOL_HEADER_SIZE bytes, or the subtraction for body would wrap. The
// result keeps the header as it arrived, so the waiter can see from prop that the bytes are still
// encoded.
void VqClientConnection::DeliverUndecodable(Request& request, const SharedBytes& taken) {
  tagPROTOCOLHEADER h;
  memcpy(&h, request.data, sizeof h);
  const size_t body = size_t(request.size) - ZOL_HEADER_SIZE;
  // A body of ZOL_DATAHEADER_SIZE + 5 bytes gives 5; a shorter one gives 0 instead of wrapping,
  // and DeliverReply then does not touch the data pointer.
  const size_t payload = body > ZOL_DATAHEADER_SIZE ? body - ZOL_DATAHEADER_SIZE : 0;
  if (!DeliverReply(h, request.data + ZOL_HEADER_SIZE + ZOL_DATAHEADER_SIZE, payload, taken))
    zolnet::Log(spdlog::level::warn, "{} frame {} that does not decode dropped: nothing waits for it", config.user,
                h.vid);
}

// The lock is held from lookup to removal, so ignore, cancel or a break on another thread cannot
// complete the same promise.
bool VqClientConnection::DeliverReply(const tagPROTOCOLHEADER& h, const unsigned char* data, size_t size,
                                      const SharedBytes& taken) {
  const int vid = int(h.vid);
  std::lock_guard<std::mutex> lock(wait_mutex);
  auto it = wait_promises.find(vid);
  if (it == wait_promises.end()) return false;
  Result r;
  r.vid = vid;
  // With a block of its own, a payload inside it is shared as a part and one outside it is copied.
  // Without such a block, keep_frame_bytes provides the bytes. An empty payload leaves r.data as
  // constructed.
  if (size)
    r.data = taken.holds(data, size) ? taken.part(data, size)
             : taken.empty()           ? keep_frame_bytes(data, size)
                                       : SharedBytes::Copy(data, size);
  r.header = h;
  it->second->set_value(r);
  auto cb = wait_callbacks.find(vid);
  if (cb != wait_callbacks.end()) {
    if (cb->second) cb->second(this, &r);
    wait_callbacks.erase(cb);
  }
  wait_promises.erase(it);
  return true;
}

// Echo frames and client requests are tested before the waiters, so they never complete a request
// even if their vid equals a waiting one. The switch is reached only by frames without a waiter,
// such as late replies to ignored requests.
void VqClientConnection::Dispatch(Request& request, ZOL_Protocol& p, const SharedBytes& taken) {
  const uint32_t kind = p.GetType();
  if (kind == P_ECHO) return handle_echo(&p);
  if (kind == P_CLIENTR) return handle_client_request(&p);
  if (DeliverReply(*p.GetProtocolHeader(), p.GetData(), size_t(p.GetDataLength()), taken)) return;
  switch (kind) {
    case P_LOGIN:
      return handle_login(&p);
    case P_CHANGEPASSWD:
      return handle_change_password(&p);
    case P_LOGOUT:
      return handle_logout(&p);
    case P_GETTIME:
      return handle_gettime(&p);
    case P_DOWNLOADKEY:
      return handle_download_key(&p);
    case P_UPLOADKEY:
      return handle_upload_key(&p);
    case P_LISTKEY:
      return handle_download_list(&p);
    case P_DELETEKEY:
      return handle_delete_key(&p);
    case P_RUNFUNC:
      return handle_run_func(request, &p);
    case P_CANCEL:
      return handle_cancel_func(&p);
    case P_LISTBG:
      return handle_list_bg_func(&p);
    case P_STOPBG:
      return handle_stop_bg_func(&p);
    case P_SUBSCR:
      return handle_hq_order(&p);
    case P_CANCELS:
      return handle_cancel_hq_order(&p);
    default:
      return handle_unknown(&p);
  }
}

// broken_ is never cleared, so a connection that failed or was closed cannot take new requests. A
// second call finds empty maps and does nothing, which lets a read error, a write error and
// close() all lead here.
void VqClientConnection::wakeup_all_wait_vid() {
  std::lock_guard<std::mutex> lock(wait_mutex);
  broken_ = true;
  for (auto& entry : wait_promises) {
    Result r = Plain(entry.first, kResultConnectionLost, std::string(), kResultNormal);
    entry.second->set_value(r);
    auto cb = wait_callbacks.find(entry.first);
    if (cb != wait_callbacks.end() && cb->second) cb->second(this, &r);
  }
  wait_promises.clear();
  wait_callbacks.clear();
}

// The waiters end before the base class acts on the error; if that leads to close(), the maps are
// already empty.
void VqClientConnection::on_read_error(const error_code& ec) {
  fail_waiters();
  VqConnection::on_read_error(ec);
}

void VqClientConnection::on_write_error(const error_code& ec) {
  fail_waiters();
  VqConnection::on_write_error(ec);
}

void VqClientConnection::close() {
  VqConnection::close();
  // A socket closed on purpose reports no read error: the waiting requests are failed here.
  fail_waiters();
}

// The waiters fail at once although queued frames may still be going out; a reply that arrives
// while draining finds nobody waiting.
bool VqClientConnection::close_draining(std::chrono::milliseconds bound, std::function<void(const Unwritten&)> done) {
  const bool draining = VqConnection::close_draining(bound, std::move(done));
  fail_waiters();
  return draining;
}

// An asio resolver must not be used from two threads at once, so its cancel runs on the strand,
// with self keeping the connection alive until then. close() runs directly on the calling thread.
// shared_from_this() needs a shared_ptr owner, so this cannot be called from a constructor.
void VqClientConnection::abort_attempt() {
  auto self = boost::static_pointer_cast<VqClientConnection>(shared_from_this());
  boost::asio::dispatch(strand(), [self] { self->resolver_.cancel(); });
  close();
}
