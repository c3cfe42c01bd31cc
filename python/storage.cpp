/*
 * Lists, downloads, uploads and removes stored items on the server, each in a blocking and an
 * asynchronous form. Both forms check the login, build the request body, send it with the GIL
 * released and pass the reply to the same Handle function, so they decode alike. Blocking and
 * StartStorage hold these common steps. Bodies are built before the send, so a conversion error
 * raises with nothing sent. Apart from a few plain-text answers of the asynchronous forms, results
 * are lists that begin with a code.
 */
#include "python/storage.h"

#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>

#include "client/fork_child.h"
#include "client/wait_step.h"
#include "protocol/codec.h"
#include "python/async_op.h"
#include "python/awaitable.h"
#include "python/client_requests.h"
#include "python/dates.h"
#include "python/gil_release.h"
#include "python/signal_watch.h"
#include "python/text_convert.h"
#include "python/value_bridge.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"

namespace pyzol {

namespace {

// The usual shape of an answer: [code, second], where second is a text for a failure and the data
// for a success.
py::list Answer(int code, py::object second) {
  py::list out;
  out.append(code);
  out.append(std::move(second));
  return out;
}

py::list Answer(int code, const char* text) { return Answer(code, py::str(text)); }

// A null text from a decoder becomes an empty string.
py::str Utf8Text(const char* gbk) { return py::str(util::to_utf8(gbk ? gbk : "")); }

// The bytes of an encoder's stream; frees it.
std::string Body(TStream* stream) {
  if (!stream) throw std::runtime_error("Unable encode to stream!");
  std::string out(reinterpret_cast<const char*>(stream->data), size_t(stream->size));
  ZOL_DelStrm(stream);
  return out;
}

// GIL released.
ResultFuture SendBody(Client& client, int kind, const std::string& body, int* vid) {
  // Passes no reply callback: the caller waits on the returned future, and vid receives the id
  // later used to give up or forget the request.
  return client.send_zip_impl(kind, body.data(), body.size(), nullptr, vid, ResultCallback());
}

// Frees the C buffers a decoder handed out when the scope ends, also when building the Python
// answer throws halfway.
struct Freed {
  ~Freed() {
    for (void* p : ptrs) ZOL_Free(p);
  }
  std::vector<void*> ptrs;
};

// The reply of an upload or a remove: the server's errorno (and errormsg), or the whole table.
py::list HandleKeyChange(const Result& reply, const char* failure) {
  // A non-zero reply.error settles the answer before the body is looked at; failure is the
  // caller's text for it.
  if (reply.error != 0) return Answer(1, failure);
  if (Undecodable(reply)) return Answer(kUndecodable, "can't decode value");
  ZOL_State* L = ZOL_GetGlobalL();
  util::ValueHolder value(L);
  if (reply.data.empty() || !value.get() || !ZOL_MemToObj(L, value.get(), reply.data.data(), int(reply.data.size())) ||
      !ZOL_HashCheck(value.get()))
    return Answer(kUndecodable, "can't decode value");
  const TObject* errorno = ZOL_HashGetItemSZString(L, value.get(), "errorno");
  const TObject* errormsg = ZOL_HashGetItemSZString(L, value.get(), "errormsg");
  // With a numeric errorno the answer is [errorno], or [errorno, errormsg] when a text came along,
  // so an errorno of 0 without a text gives the one-element list [0]. A table without a numeric
  // errorno is returned whole as [0, table].
  if (errorno && ZOL_NumberCheck(errorno)) {
    py::list out;
    out.append(ZOL_AsInt(errorno));
    if (errormsg && ZOL_StringCheckCompatible(errormsg)) {
      const char* p = ZOL_AsString(errormsg);
      const int64_t n = ZOL_StringLen(errormsg);
      out.append(py::str(util::to_utf8(std::string(p ? p : "", p && n > 0 ? size_t(n) : 0))));
    }
    return out;
  }
  return Answer(0, util::ObjToPy(L, value.get(), nullptr));
}

// The common path of the four blocking forms, from the send on (GIL held on entry and exit).
py::list Blocking(Client& client, int timeout, int kind, const std::string& body, py::list (*decode)(const Result&)) {
  // Must be created while the GIL is held, and before the wait it is to watch.
  SignalWatch watch;
  int vid = 0;
  ResultFuture f;
  bool replied;
  {
    ReleasedGil nogil;
    // The time-out counts from the request's start: a send that blocks spends it.
    SendDeadline limit(timeout);
    f = SendBody(client, kind, body, &vid);
    replied = WaitReply(f, limit.left_ms());
    // Reply callbacks of other requests hold the map lock while they wait for the GIL.
    if (!replied) client.give_up(vid, f);
  }
  // Comes before the time-out answer because a wait ended by Ctrl-C also comes back without a
  // reply, and would otherwise be reported as "timeout".
  watch.Rethrow();
  if (!replied) return client.forked_off() ? Answer(kNotLogin, zolclient::kForkedOff) : Answer(kTimeout, "timeout");
  Result reply = f.get();
  {
    // Released again for forget, and taken back before decode, which builds Python objects.
    ReleasedGil nogil;
    client.forget(vid, reply);
  }
  return decode(reply);
}

py::list NotLogin() { return Answer(kNotLogin, "not login"); }

// One asynchronous storage request. It holds no Python object: what the entry point decided at
// once is kept as plain state and made into Python when the awaitable hands it over.
class AsyncStorage : public AsyncOp {
 public:
  // What was decided without a reply; kNone means that Deliver decodes the reply.
  enum class Early { kNone, kNotLogin, kReserved };
  AsyncStorage(Client* client, py::list (*decode)(const Result&), bool bareNotLogin)
      : AsyncOp(client), decode_(decode), bare_not_login_(bareNotLogin) {}

  // Answered at once, nothing sent.
  void Settle(Early early, int type = 0) {
    // Both fields are set before Finish, since Deliver reads them once the operation counts as
    // finished.
    early_ = early;
    type_ = type;
    Finish();
  }
  // Builds the Python answer at hand-over: first the outcomes settled early, then the decoded
  // reply.
  py::object Deliver() override {
    if (early_ == Early::kNotLogin) return bare_not_login_ ? py::object(py::str("not login")) : NotLogin();
    if (early_ == Early::kReserved) return ReservedTypeAnswer(type_);
    return decode_(reply_);
  }
  // The request is cancelled first, then the caller gets the same answer as from a blocking call
  // that ran out of time.
  py::object TimedOut() override {
    CancelRequest();
    return Answer(kTimeout, "timeout");
  }
  // As the time-out gives up on it.
  void Abandon() override { CancelRequest(); }
  // Has the same shape as this form's "not login" answer, plain text or list, so callers have one
  // shape to test for.
  py::object ForkedOff() override {
    return bare_not_login_ ? py::object(py::str(zolclient::kForkedOff)) : Answer(kNotLogin, zolclient::kForkedOff);
  }

 private:
  py::list (*decode_)(const Result&);
  // True for the list and download forms, which answer a missing login with plain text; upload and
  // remove answer with a list.
  bool bare_not_login_;
  Early early_ = Early::kNone;
  int type_ = 0;
};

// The common road of the four asynchronous forms: the login check, then the body (GIL held; a
// conversion error raises before anything is sent), the send and the awaitable.
template <class MakeBody>
Awaitable* StartStorage(Client& client, int kind, py::list (*decode)(const Result&), bool bareNotLogin, int timeout,
                        int reservedType, MakeBody makeBody) {
  // The login is checked before the reserved type, as in the blocking Upload. Both early answers
  // go through StartAsync with a time-out of 0, because the operation is already finished and has
  // nothing to wait for.
  auto op = boost::make_shared<AsyncStorage>(&client, decode, bareNotLogin);
  if (!client.is_logined()) {
    op->Settle(AsyncStorage::Early::kNotLogin);
    return StartAsync(op, 0);
  }
  if (reservedType) {
    op->Settle(AsyncStorage::Early::kReserved, reservedType);
    return StartAsync(op, 0);
  }
  // Built while the GIL is held, since makeBody may read Python data. It is a local that lives
  // until Send has returned.
  const std::string body = makeBody();
  {
    ReleasedGil nogil;
    op->Send(client, true, kind, body.data(), body.size(), nullptr);
  }
  return StartAsync(op, timeout);
}

}  // namespace

// Checked by the two upload forms alone; listing, downloading and removing pass these types on to
// the server.
bool ReservedStorageType(int type) { return type == 0x6002 || type == 0x6003; }

// The refused type itself serves as the code, so 0x6002 answers with 24578 as its first element.
py::list ReservedTypeAnswer(int type) { return Answer(type, "Invalid Type(Reserved for System Type)!"); }

std::string ListBody(int type) { return Body(c_zolEncodeProtocolList(type)); }

std::string DownloadBody(int type, const std::string& key, int crc) {
  const std::string gbk = UTF8ToANSI(key);
  return Body(c_zolEncodeProtocolDownloadKey(type, crc, gbk.c_str()));
}

// Encodes twice: the data becomes a runtime value and then a stream, and that stream is wrapped in
// the upload request together with the key. Called with the GIL held.
std::string UploadBody(int type, const std::string& key, py::handle data) {
  ZOL_State* L = ZOL_GetGlobalL();
  const std::string gbk = util::UTF8ToGBK(key);
  util::ValueHolder value(L);
  if (!value.get() || !util::to_object_impl(L, data, value.get()))
    throw std::runtime_error("can't convert the data to a value");
  // From here on only the native value and the converted key are used, so a large upload does not
  // hold up other Python threads. Being declared after value, this object ends first, and the GIL
  // is held again when value is released.
  ReleasedGil nogil;
  TStream* bytes = ZOL_ObjToStrm(L, value.get(), 0, -1);
  if (!bytes) throw std::runtime_error("Unable encode to stream!");
  // The encoder takes the length as an int, so a stream above 2147483647 bytes would be cut to a
  // wrong length by the cast. It is freed before the throw because nothing else owns it.
  if (bytes->size > uint64_t(INT32_MAX)) {
    ZOL_DelStrm(bytes);
    throw std::runtime_error("Unable encode to stream!");
  }
  TStream* body = c_zolEncodeProtocolUploadKeyEx(type, gbk.c_str(), bytes->data, int(bytes->size), 0, 0.0);
  // Freed before Body runs, since Body throws when the encoder returned null and the data stream
  // would then leak.
  ZOL_DelStrm(bytes);
  return Body(body);
}

std::string RemoveBody(int type, const std::string& key) {
  const std::string gbk = util::UTF8ToGBK(key);
  return Body(c_zolEncodeProtocolDeleteKey(type, gbk.c_str()));
}

// A success is [0, rows], each row being [key, stamp] or [key, stamp, datetime], depending on
// whether the reply has a date column.
py::list HandleDownloadList(const Result& reply) {
  if (Undecodable(reply)) return Answer(kUndecodable, "can't decode value");
  int errorno = 0, type = 0, count = 0;
  char* message = nullptr;
  int* stamps = nullptr;
  char** keys = nullptr;
  double* dates = nullptr;
  std::string data = reply.data.str();  // the decoder may write into it
  const int ok = c_zolDecodeProtocolListReturnEx(data.empty() ? nullptr : &data[0], int(data.size()), &errorno,
                                                 &message, &type, &count, &stamps, &keys, &dates);
  // Takes over the buffers right after the decode and before the first return, so the failure
  // paths free them as well.
  Freed freed;
  freed.ptrs = {message, stamps, keys, dates};
  // The key texts are separate allocations from the array that points to them, so both have to be
  // freed.
  for (int i = 0; keys && i < count; ++i) freed.ptrs.push_back(keys[i]);
  if (!ok) return Answer(1, "decode error");
  // Key columns beside a server error do not make the reply a success.
  if (errorno != 0) return Answer(errorno, Utf8Text(message));
  py::list rows;
  // Without the stamps or the keys the list stays empty, and the answer is still a success with no
  // rows.
  for (int i = 0; stamps && keys && i < count; ++i) {
    py::list row;
    row.append(Utf8Text(keys[i]));
    row.append(stamps[i]);
    if (dates) row.append(util::DoubleToDatetime(dates[i]));
    rows.append(std::move(row));
  }
  return Answer(0, std::move(rows));
}

// A success is [0, item], where item has the stored bytes and the two modification values.
py::list HandleDownload(const Result& reply) {
  if (Undecodable(reply)) return Answer(kUndecodable, "can't decode value");
  int errorno = 0, type = 0, lastmodified = 0, size = 0;
  char* message = nullptr;
  char* keyname = nullptr;
  void* bytes = nullptr;
  double when = 0;
  std::string data = reply.data.str();  // the decoder may write into it
  const int ok = c_zolDecodeProtocolDownloadKeyReturnEx(data.empty() ? nullptr : &data[0], int(data.size()), &errorno,
                                                        &message, &type, &lastmodified, &keyname, &bytes, &size, &when);
  Freed freed;
  freed.ptrs = {message, keyname, bytes};
  // The decoder refuses a reply that carries a server error, but hands out the error first.
  if (errorno != 0) return Answer(1, message ? Utf8Text(message) : py::str("error"));
  if (!ok) return Answer(1, "decode error");
  py::dict item;
  // An item without content has no "data" entry at all, so callers must test for the key rather
  // than for empty bytes.
  if (bytes && size > 0) item["data"] = py::bytes(static_cast<const char*>(bytes), size_t(size));
  item["LastModified"] = lastmodified;
  item["LastTime"] = util::DoubleToDatetime(when);
  return Answer(0, std::move(item));
}

py::list HandleUpload(const Result& reply) { return HandleKeyChange(reply, "upload error"); }

py::list HandleRemove(const Result& reply) { return HandleKeyChange(reply, "remove error"); }

// As in the other blocking forms, the login is checked before the body is built, and building it
// happens before Blocking starts, so it does not use up the time-out.
py::list DownloadList(Client& client, int type, int timeout) {
  if (!client.is_logined()) return NotLogin();
  return Blocking(client, timeout, kKindList, ListBody(type), &HandleDownloadList);
}

py::list Download(Client& client, int type, const std::string& key, int crc, int timeout) {
  if (!client.is_logined()) return NotLogin();
  return Blocking(client, timeout, kKindDownload, DownloadBody(type, key, crc), &HandleDownload);
}

// A reserved type is refused before the data is converted, so even data that cannot be converted
// gets that answer and not an exception.
py::list Upload(Client& client, int type, const std::string& key, py::handle data, int timeout) {
  if (!client.is_logined()) return NotLogin();
  if (ReservedStorageType(type)) return ReservedTypeAnswer(type);
  return Blocking(client, timeout, kKindUpload, UploadBody(type, key, data), &HandleUpload);
}

py::list Remove(Client& client, int type, const std::string& key, int timeout) {
  if (!client.is_logined()) return NotLogin();
  return Blocking(client, timeout, kKindRemove, RemoveBody(type, key), &HandleRemove);
}

// The flag true selects the plain-text "not login" answer. The lambda may capture by reference
// because StartStorage calls it before returning.
Awaitable* AsyncDownloadList(Client& client, int type, int timeout) {
  return StartStorage(client, kKindList, &HandleDownloadList, true, timeout, 0, [&] { return ListBody(type); });
}

Awaitable* AsyncDownload(Client& client, int type, const std::string& key, int crc, int timeout) {
  return StartStorage(client, kKindDownload, &HandleDownload, true, timeout, 0,
                      [&] { return DownloadBody(type, key, crc); });
}

// Passes 0 for an ordinary type, which StartStorage reads as not reserved; this works because 0 is
// not a reserved type itself.
Awaitable* AsyncUpload(Client& client, int type, const std::string& key, py::handle data, int timeout) {
  return StartStorage(client, kKindUpload, &HandleUpload, false, timeout, ReservedStorageType(type) ? type : 0,
                      [&] { return UploadBody(type, key, data); });
}

Awaitable* AsyncRemove(Client& client, int type, const std::string& key, int timeout) {
  return StartStorage(client, kKindRemove, &HandleRemove, false, timeout, 0, [&] { return RemoveBody(type, key); });
}

void BindStorage(ClientClass& cls) {
  cls.def("download_list", &DownloadList, "按指定的类型下载列表", py::arg("type"), py::arg("timeout") = 0);
  cls.def("download", &Download, "下载指定数据", py::arg("type"), py::arg("key"), py::arg("crc") = 0,
          py::arg("timeout") = 0);
  cls.def("upload", &Upload, "上传数据", py::arg("type"), py::arg("key"), py::arg("data"), py::arg("timeout") = 0);
  cls.def("remove", &Remove, "删除指定数据", py::arg("type"), py::arg("key"), py::arg("timeout") = 0);
  // The asynchronous forms return a bare pointer to a new Awaitable; with this policy the Python
  // object owns it and deletes it.
  const auto owned = py::return_value_policy::take_ownership;
  cls.def("async_download_list", &AsyncDownloadList, "异步按指定的类型下载列表", py::arg("type"),
          py::arg("timeout") = 0, owned);
  cls.def("async_download", &AsyncDownload, "异步下载指定数据", py::arg("type"), py::arg("key"), py::arg("crc") = 0,
          py::arg("timeout") = 0, owned);
  cls.def("async_upload", &AsyncUpload, "异步上传数据", py::arg("type"), py::arg("key"), py::arg("data"),
          py::arg("timeout") = 0, owned);
  cls.def("async_remove", &AsyncRemove, "异步删除指定数据", py::arg("type"), py::arg("key"), py::arg("timeout") = 0,
          owned);
}

}  // namespace pyzol
