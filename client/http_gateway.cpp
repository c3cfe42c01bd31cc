#include "client/http_gateway.h"

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>

#include "client/client.h"
#include "client/deployment.h"
#include "client/wait_step.h"
#include "net/netlog.h"
#include "net/vq_connection.h"
#include "protocol/codec.h"
#include "protocol/protocol.h"
#include "protocol/zol_protocol.h"
#include "runtime/base/alloc.h"
#include "runtime/services/threadname.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/stream/stream.h"

namespace {

// A push that moves less than this many bytes per second for the span below
// has stalled; pulls wait as long as the gateway holds them.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result Lost(int vid, int error, int status) {
  Result r;
  r.vid = vid;
  r.error = error;
  r.status = status;
  return r;
}

// The largest body a pulled header may announce: what the TCP reader accepts.
int64_t MaxBody() { return std::min<int64_t>(ZOL_GetMaxStreamSize(), int64_t(INT32_MAX) - int64_t(ZOL_HEADER_SIZE)); }

// Pull threads are detached, yet none may still log or dispatch while the
// process's static objects are destroyed: at exit every transfer is stopped
// and the threads are awaited, for a bounded time (a transfer notices the stop
// within about a second).
std::atomic<bool> exiting{false};
constexpr auto kExitWait = std::chrono::seconds(5);

struct PullThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

PullThreads& Pulls() {
  static PullThreads* pulls = new PullThreads;  // never destroyed: a late thread may still reach it
  return *pulls;
}

void StopPullsAtExit() {
  exiting.store(true);
  PullThreads& p = Pulls();
  std::unique_lock<std::mutex> lock(p.mutex);
  p.ended.wait_for(lock, kExitWait, [&p] { return p.running == 0; });
}

void PullStarted() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The logger first: what exists before the hook is registered is destroyed after it ran.
    ZOL_Logging_V2::logger();
    std::atexit(&StopPullsAtExit);
  });
  std::lock_guard<std::mutex> lock(Pulls().mutex);
  ++Pulls().running;
}

void PullEnded() {
  std::lock_guard<std::mutex> lock(Pulls().mutex);
  --Pulls().running;
  Pulls().ended.notify_all();
}

}  // namespace

namespace zolclient {

int64_t GatewaySeconds() {
  struct timeval tv;
  vqclock::Now(&tv);
  return int64_t(tv.tv_sec);
}

}  // namespace zolclient

// ---- sessions ----

HttpContext::HttpContext(Client* client, const std::string& url, const std::string& token, const VqClientConfig& config)
    : frames_(MaxBody()), url_(url), token_(token), client_(client) {
  GlobalInit();
  push_ = NewSession(config, true);
  pull_ = NewSession(config, false);
}

HttpContext::~HttpContext() {
  wakeup_all_wait_vid();
  if (push_) curl_easy_cleanup(push_);
  if (pull_) curl_easy_cleanup(pull_);
}

CURL* HttpContext::NewSession(const VqClientConfig& config, bool push) {
  CURL* c = curl_easy_init();
  if (!c) return nullptr;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The URL comes from the user's settings; it still may only name a web address.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpContext::OnBody);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpContext::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  if (push) {
    const long connectSeconds = long(std::max<int64_t>(1, zolclient::ConnectTimeout().count() / 1000));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  }
  if (!config.proxy_host.empty()) {
    const std::string proxy = "http://" + config.proxy_host + ":" + std::to_string(config.proxy_port);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    if (!config.proxy_user.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, config.proxy_user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, config.proxy_password.c_str());
    }
  }
  return c;
}

size_t HttpContext::OnBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  const size_t n = size * count;
  // A reply larger than any frame could need is no stream of frames.
  if (int64_t(body->size() + n) > MaxBody() + int64_t(ZOL_HEADER_SIZE)) return 0;
  body->append(data, n);
  return n;
}

int HttpContext::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpContext*>(self)->stopping() ? 1 : 0;
}

std::string HttpContext::token() const {
  std::lock_guard<std::mutex> lock(token_mutex_);
  return token_;
}

std::string HttpContext::Address(CURL* session, const std::string& path) {
  std::string address = url_ + path;
  const std::string t = token();
  char* escaped = curl_easy_escape(session, t.data(), int(t.size()));
  if (escaped) {
    address += "?token=";
    address += escaped;
    curl_free(escaped);
  }
  return address;
}

long HttpContext::Post(const std::string& path, const std::string& body, bool withToken, std::string* reply) {
  std::lock_guard<std::recursive_mutex> lock(push_mutex);
  // Once the process exits nothing goes out and nothing is logged (the logger
  // may be gone): a thread the process does not join may still get here.
  if (!push_ || exiting.load()) return 0;
  std::string sink;
  const std::string address = withToken ? Address(push_, path) : url_ + path;
  curl_easy_setopt(push_, CURLOPT_URL, address.c_str());
  curl_easy_setopt(push_, CURLOPT_POST, 1L);
  curl_easy_setopt(push_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(push_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(push_, CURLOPT_WRITEDATA, reply ? reply : &sink);
  const CURLcode rc = curl_easy_perform(push_);
  long status = 0;
  if (rc == CURLE_OK)
    curl_easy_getinfo(push_, CURLINFO_RESPONSE_CODE, &status);
  else if (!exiting.load())
    zolnet::Log(spdlog::level::info, "gateway {}: {}", path, curl_easy_strerror(rc));
  // The body pointer must not outlive this call.
  curl_easy_setopt(push_, CURLOPT_POSTFIELDS, nullptr);
  return status;
}

long HttpContext::Begin(const std::string& remote, std::string* reply) {
  const long status = Post("/begin", remote.empty() ? std::string() : "remote=" + remote, false, reply);
  if (status == 200 && reply->size() > 6 && reply->compare(0, 6, "token=") == 0) {
    std::lock_guard<std::mutex> lock(token_mutex_);
    token_ = reply->substr(6);
    begun_.store(true);
  }
  return status;
}

long HttpContext::Push(const void* data, size_t size) {
  return Post("/push", std::string(static_cast<const char*>(data), size), true, nullptr);
}

void HttpContext::End() {
  Post("/end", std::string(), true, nullptr);
  begun_.store(false);
}

// ---- requests ----

ResultFuture HttpContext::Register(int vid, ResultCallback cb) {
  auto p = boost::make_shared<ResultPromise>();
  ResultFuture f = p->get_future();
  std::lock_guard<std::mutex> lock(maps_mutex_);
  if (ended_) {
    Result r = Lost(vid, kResultConnectionLost, kResultNormal);
    p->set_value(r);
    if (cb) cb(nullptr, &r);
    return f;
  }
  promises_.emplace(vid, p);
  if (cb) callbacks_[vid] = std::move(cb);
  return f;
}

bool HttpContext::Complete(const Result& r) {
  std::lock_guard<std::mutex> lock(maps_mutex_);
  auto it = promises_.find(r.vid);
  if (it == promises_.end()) {
    callbacks_.erase(r.vid);
    return false;
  }
  Result copy = r;
  it->second->set_value(copy);
  auto cb = callbacks_.find(r.vid);
  if (cb != callbacks_.end()) {
    if (cb->second) cb->second(nullptr, &copy);
    callbacks_.erase(cb);
  }
  promises_.erase(it);
  return true;
}

bool HttpContext::Ignore(int vid) { return Complete(Lost(vid, 0, kResultIgnored)); }

void HttpContext::wakeup_all_wait_vid() {
  std::lock_guard<std::mutex> lock(maps_mutex_);
  ended_ = true;
  for (auto& entry : promises_) {
    Result r = Lost(entry.first, kResultConnectionLost, kResultNormal);
    entry.second->set_value(r);
    auto cb = callbacks_.find(entry.first);
    if (cb != callbacks_.end() && cb->second) cb->second(nullptr, &r);
  }
  promises_.clear();
  callbacks_.clear();
}

bool HttpContext::pull_ended() {
  std::lock_guard<std::mutex> lock(maps_mutex_);
  return ended_;
}

void HttpContext::mark_pull_ended() { wakeup_all_wait_vid(); }

bool HttpContext::stopping() const { return stop_.load() || exiting.load(); }

void HttpContext::detach_client() {
  stop_.store(true);
  std::lock_guard<std::mutex> lock(client_mutex_);
  client_ = nullptr;
}

// ---- pulling ----

int HttpContext::pull_one(const std::function<bool()>& expired) {
  for (;;) {
    // Frames already buffered are served before pulling again.
    std::string frame;
    const PullReassembler::Next next = frames_.Take(&frame);
    if (next == PullReassembler::Next::kFrame) {
      Dispatch(std::move(frame));
      return 0;
    }
    // A length no frame can have would make reassembly wait for ever.
    if (next == PullReassembler::Next::kBadLength) {
      zolnet::Log(spdlog::level::warn, "gateway sent a frame header with body length {}", frames_.bad_length());
      return 1;
    }
    if (expired && expired()) return 2;
    if (!pull_ || stopping()) return 1;
    pull_reply_.clear();
    const std::string address = Address(pull_, "/pull");
    curl_easy_setopt(pull_, CURLOPT_URL, address.c_str());
    curl_easy_setopt(pull_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(pull_, CURLOPT_WRITEDATA, &pull_reply_);
    const CURLcode rc = curl_easy_perform(pull_);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(pull_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      // Pulls stopped on purpose (the client went) are no news.
      if (!stopping()) zolnet::Log(spdlog::level::info, "gateway pull ended: {} {}", curl_easy_strerror(rc), status);
      return 1;
    }
    frames_.Append(pull_reply_.data(), pull_reply_.size());
    pull_reply_.clear();
  }
}

void HttpContext::Dispatch(std::string frame) {
  VqConnection::preprocess(&frame);
  ZOL_Protocol p;
  const int used = p.receive(&frame[0], uint64_t(frame.size()), nullptr, false);
  if (used <= 0) {
    zolnet::Log(spdlog::level::warn, "gateway frame refused by the reader ({})", used);
    return;
  }
  if (p.GetProtocolHeader()->length == 0) return;  // heartbeat or remove
  const uint32_t kind = p.GetType();
  if (kind == P_ECHO || kind == P_CLIENTR) {
    std::lock_guard<std::mutex> lock(client_mutex_);
    if (client_) ServeServerRequest(*client_, &p);
    return;
  }
  Result r;
  r.vid = int32_t(p.GetVID());
  if (p.GetDataLength() > 0) r.data = SharedBytes::Copy(p.GetData(), size_t(p.GetDataLength()));
  memcpy(&r.header, p.GetProtocolHeader(), sizeof r.header);
  Complete(r);
}

void http_puller_svc(std::shared_ptr<HttpContext> context) {
  while (context->pull_one() == 0) {
  }
  context->wakeup_all_wait_vid();
}

// ---- the Client's gateway branch ----

std::shared_ptr<HttpContext> Client::gateway() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return http_;
}

// A session whose pull has ended answers nothing more: it no longer counts.
bool Client::gateway_logined() {
  if (!http_logined_.load()) return false;
  auto h = gateway();
  return h && !h->pull_ended();
}

int Client::HttpCheckLogined(int) {
  if (gateway_logined()) return 1;
  std::string token;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    token = token_;
  }
  auto h = std::make_shared<HttpContext>(this, config.http_url, token, config);
  std::shared_ptr<HttpContext> old;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    old = http_;
    http_ = h;
  }
  http_logined_.store(0);
  if (old) old->detach_client();
  SetLastError(0, std::string());

  std::string reply;
  if (h->Begin(config.http_remote, &reply) != 200) {
    SetLastError(-1, "disconnected.");
    return 0;
  }
  if (reply.size() <= 6 || reply.compare(0, 6, "token=") != 0) {
    SetLastError(-1, "disconnected.");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    token_ = h->token();
  }

  std::string body;
  if (TStream* s = c_zolEncodeProtocolLogin(config.user.c_str(), config.password.c_str())) {
    body.assign(reinterpret_cast<const char*>(s->data), size_t(s->size));
    ZOL_DelStrm(s);
  }
  int vid = 0;
  ResultFuture f = http_send_zip(P_LOGIN, body.data(), body.size(), nullptr, &vid, ResultCallback());
  if (!f.is_ready()) {
    const int64_t start = zolclient::GatewaySeconds();
    const int64_t limit = std::max<int64_t>(1, zolclient::ConnectTimeout().count() / 1000);
    // Giving up at the caller's wish ends the login as its time-out does.
    auto expired = [&] { return zolclient::GatewaySeconds() - start > limit || WaitStepInterrupted(); };
    for (;;) {
      const int rc = h->pull_one(expired);
      if (rc == 1) {
        h->mark_pull_ended();
        SetLastError(-1, "connect error.");
        return 0;
      }
      if (rc == 0 && f.wait_for(boost::chrono::milliseconds(100)) == boost::future_status::ready) break;
      if (rc == 2 || expired()) {
        h->mark_pull_ended();
        SetLastError(-3, "connect timeout.");
        return 0;
      }
    }
  }
  Result r = f.get();
  int errorno = 0;
  char* errormsg = nullptr;
  char* usercfg = nullptr;
  std::string data = r.data.str();  // the decoder may write into it
  if (r.error != 0 || !c_zolDecodeProtocolLoginReturnEx(data.empty() ? nullptr : &data[0], int(data.size()),
                                                        &errorno, &errormsg, &usercfg)) {
    h->mark_pull_ended();
    if (r.error != 0)
      SetLastError(-1, "connect error.");
    else
      SetLastError(-4, "can't decode login reply.");
    return 0;
  }
  const std::string message = errormsg ? MultiToUTF8(errormsg, int(strlen(errormsg))) : std::string();
  const std::string cfgText = usercfg ? MultiToUTF8(usercfg, int(strlen(usercfg))) : std::string();
  ZOL_Free(errormsg);
  ZOL_Free(usercfg);
  if (errorno != 0) {
    h->mark_pull_ended();
    SetLastError(errorno, message);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    userConfig_ = cfgText;
  }
  http_logined_.store(1);
  remove_vid(vid);
  PullStarted();
  try {
    std::thread([h]() mutable {
      // Counted out last, also when the thread is unwound by an exit of its own.
      struct Ended {
        ~Ended() { PullEnded(); }
      } ended;
      SetThisThreadName("http pull");
      http_puller_svc(std::move(h));  // the context may go here
    }).detach();
  } catch (...) {
    PullEnded();
    throw;
  }
  return 1;
}

ResultFuture Client::http_send_zip(int kind, const void* data, size_t size, const char*, int* vid_out,
                                   ResultCallback cb) {
  auto h = gateway();
  if (!h) throw std::runtime_error("http not support!");
  std::string frame;
  // The gateway relays to one server: no service name travels.
  const int vid = VqClientConnection::MakeProtocol_zip(&frame, kind, data, size, nullptr);
  if (vid_out) *vid_out = vid;
  ResultFuture f = h->Register(vid, std::move(cb));
  if (f.is_ready()) return f;  // the session has ended
  // Completed after the push lock is released: a callback may take the GIL.
  if (h->Push(frame.data(), frame.size()) != 200) h->Complete(Lost(vid, kResultConnectionLost, kResultNormal));
  return f;
}

bool Client::http_raw_send(const void* data, size_t size) {
  auto h = gateway();
  return !h || h->Push(data, size) != 200;
}

void Client::http_close() {
  auto h = gateway();
  if (!h) return;
  // Without a session there is nothing to end (and the gateway may be unreachable).
  if (h->begun()) h->End();
  http_logined_.store(0);
}
