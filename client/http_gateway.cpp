#include "client/http_gateway.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>

#include "client/answer_drops.h"
#include "client/client.h"
#include "client/deployment.h"
#include "client/exit_ledger.h"
#include "client/exit_logins.h"
#include "client/fork_child.h"
#include "client/process_exit.h"
#include "client/wait_step.h"
#include "net/fork_sockets.h"
#include "net/netlog.h"
#include "net/vq_connection.h"
#include "protocol/codec.h"
#include "protocol/protocol.h"
#include "protocol/zol_protocol.h"
#include "runtime/base/alloc.h"
#include "runtime/base/own_threads.h"
#include "runtime/services/threadname.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/stream/stream.h"

namespace {

// A push that moves data gets this many bytes per second of time beyond the
// gateway's limit: a large upload is no held one.
constexpr int64_t kBytesPerExtraSecond = 64 * 1024;
// The longest step of a transfer between two looks at the caller's wishes.
constexpr int kStepMs = 100;
// Who drops an answer, in its line (answer_drops.h).
constexpr const char* kBySession = "gateway session's";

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

// Pull and push threads are detached, yet none may still log or dispatch while
// the process's static objects are destroyed: at exit every transfer is stopped
// and the threads are awaited, for a bounded time (a transfer notices the stop
// within a step, kStepMs). One still running then does nothing more once it wakes.
// Per process: a forked child's transfers are its own, whatever its parent's exit had stopped.
std::atomic<bool> exiting{false};
const bool exitingPerProcess = [] { return pthread_atfork(nullptr, nullptr, [] { exiting.store(false); }) == 0; }();
// How long the stopped threads are awaited, from the first stop of the process: the interpreter's
// exit hook and the C exit handler share it.
constexpr auto kStopWait = std::chrono::seconds(1);

struct PullThreads {
  std::mutex mutex;
  // Notified when a thread ends and when an ended session has wound down.
  std::condition_variable ended;
  int running = 0;
  // Under mutex: ended sessions holding a wind-down slot (HttpContext::kWindingDownMost), and
  // those waiting for one, in the order they ended. Slots pass on in that order: while one
  // waits, none is free.
  int winding_down = 0;
  std::deque<std::shared_ptr<HttpContext>> awaiting;
  // Under mutex: begins whose request is still out, and how many of them their caller gave up.
  int begins = 0;
  int begins_given_up = 0;
  // Under mutex: the sessions begun and not ended yet, which the exit ends.
  std::unordered_map<const HttpContext*, std::weak_ptr<HttpContext>> live;
  // Under mutex: the exit has begun (no session begins any more), and until when it waits.
  bool closing = false;
  std::chrono::steady_clock::time_point until;
  // Under mutex: the transfers were stopped, and until when the threads are awaited.
  bool stopped = false;
  std::chrono::steady_clock::time_point stop_until;
  // Under mutex: what the sessions cut by the exit had not pushed.
  size_t cut_answers = 0;
  size_t cut_ends = 0;
  // Under mutex: the line telling them was written (once per process).
  bool told = false;
};

// Never destroyed: a late thread may still reach it. In a forked child none of the parent's
// threads runs, so the counts start afresh.
PullThreads& Pulls() { return zolclient::PerProcess<PullThreads>(); }

// What a session cut by the exit had not pushed; told in one line once the threads stopped.
void CutAtExit(size_t answers, size_t ends) {
  PullThreads& p = Pulls();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.cut_answers += answers;
  p.cut_ends += ends;
}

// Every transfer stops; once the threads have ended (a transfer notices the stop within a step),
// or kStopWait after the first stop, one line tells what the sessions cut had not pushed: the
// first call of the process writes it. A later call waits for no more than what is left of it.
void StopTransfersAtExit() {
  exiting.store(true);
  PullThreads& p = Pulls();
  size_t answers, ends;
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    if (!p.stopped) {
      p.stopped = true;
      p.stop_until = std::chrono::steady_clock::now() + kStopWait;
    }
    p.ended.wait_until(lock, p.stop_until, [&p] { return p.running == 0; });
    if (p.told) return;
    p.told = true;
  }
  HttpContext::CutAwaitingAtExit();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    answers = p.cut_answers;
    // A begin still out (its thread still held, by a name server that does not answer) may yet
    // bring a session: an end not confirmed too.
    ends = p.cut_ends + size_t(p.begins);
  }
  // The answers still being built when the exit's wait ended.
  answers += zolclient::AnswersCutAtExit(zolclient::Peer::kGateway);
  if (answers || ends)
    zolnet::Log(spdlog::level::warn,
                "gateway sessions cut at exit: {} answers to server requests and {} session ends dropped "
                "(or not confirmed)",
                answers, ends);
}

void PullStarted() {
  zolclient::ArmExit(zolclient::Peer::kGateway);
  std::lock_guard<std::mutex> lock(Pulls().mutex);
  ++Pulls().running;
}

void PullEnded() {
  std::lock_guard<std::mutex> lock(Pulls().mutex);
  --Pulls().running;
  Pulls().ended.notify_all();
}

// Runs run on a detached thread named name, counted among the transfer threads the exit waits
// for: counted out last, once run and what it holds (a context may go with it) are gone, also
// when the thread is unwound by an exit of its own. Throws, counting nothing, when no thread starts.
template <class Run>
void StartCountedThread(const char* name, Run run) {
  PullStarted();
  try {
    zol::OwnThreadStart own;
    std::thread([name, run = std::move(run)]() mutable {
      struct Ended {
        ~Ended() { PullEnded(); }
      } ended;
      Run local = std::move(run);  // destroyed before ended
      SetThisThreadName(name);
      local();
    }).detach();
  } catch (...) {
    PullEnded();
    throw;
  }
}

}  // namespace

namespace zolclient {

int64_t GatewaySeconds() {
  struct timeval tv;
  vqclock::Now(&tv);
  return int64_t(tv.tv_sec);
}

void FinishGatewaySessionsAtExit(std::chrono::steady_clock::time_point until) {
  PullThreads& p = Pulls();
  std::vector<std::shared_ptr<HttpContext>> live;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.closing || until < p.until) p.until = until;
    p.closing = true;
    for (auto& entry : p.live)
      if (auto s = entry.second.lock()) live.push_back(std::move(s));
  }
  // Each leaves the live ones as it ends; one may be destroyed here, so the lock is not held.
  for (auto& s : live) s->End();
  live.clear();
  std::unique_lock<std::mutex> lock(p.mutex);
  const std::chrono::steady_clock::time_point end = p.until;
  // A begin still out ends the session it is given, which then winds down: it is waited for too.
  p.ended.wait_until(lock, end, [&p] { return p.winding_down == 0 && p.awaiting.empty() && p.begins == 0; });
}

void CutGatewaySessionsAtExit(bool processEnds) {
  if (!processEnds) {
    PullThreads& p = Pulls();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Every ended session wound down within the bound (and every begin came back): what is left
    // of it stays for a session ended later (during finalisation).
    if (!p.closing || (p.winding_down == 0 && p.awaiting.empty() && p.begins == 0)) return;
  }
  StopTransfersAtExit();
}

}  // namespace zolclient

// ---- sessions ----

HttpContext::HttpContext(Client* client, const std::string& url, const std::string& token, const VqClientConfig& config)
    : frames_(MaxBody()), url_(url), token_(token), client_(client) {
  GlobalInit();
  push_ = NewSession(config, true);
  short_push_ = NewSession(config, true);
  pull_ = NewSession(config, false);
  requests_.session = &push_;
  requests_.lock = &push_mutex;
  short_.session = &short_push_;
}

HttpContext::~HttpContext() {
  {
    std::lock_guard<std::mutex> lock(Pulls().mutex);
    Pulls().live.erase(this);
  }
  wakeup_all_wait_vid();
  for (Session* s : {&push_, &short_push_, &pull_}) {
    if (s->multi) curl_multi_cleanup(s->multi);
    if (s->easy) curl_easy_cleanup(s->easy);
  }
}

namespace {

// The session's sockets, opened and closed as curl would, registered so that a forked child
// closes its copies at the fork (net/fork_sockets.h).
curl_socket_t OpenSocket(void*, curlsocktype, struct curl_sockaddr* address) {
  const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
  if (fd != CURL_SOCKET_BAD) zolnet::RegisterSocket(fd);
  return fd;
}

int CloseSocket(void*, curl_socket_t fd) {
  zolnet::UnregisterSocket(fd);
  return close(fd);
}

}  // namespace

HttpContext::Session HttpContext::NewSession(const VqClientConfig& config, bool push) {
  Session s;
  CURL* c = curl_easy_init();
  if (!c) return s;
  s.multi = curl_multi_init();
  if (!s.multi) {
    curl_easy_cleanup(c);
    return s;
  }
  s.easy = c;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  // The URL comes from the user's settings; it still may only name a web address.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (push) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpContext::OnBody);
  } else {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpContext::OnPulled);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  }
  const long connectSeconds = long(std::max<int64_t>(1, zolclient::ConnectTimeout().count() / 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connectSeconds);
  if (!config.proxy_host.empty()) {
    const std::string proxy = "http://" + config.proxy_host + ":" + std::to_string(config.proxy_port);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    if (!config.proxy_user.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, config.proxy_user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, config.proxy_password.c_str());
    }
  }
  return s;
}

size_t HttpContext::OnBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  const size_t n = size * count;
  // A reply larger than any frame could need is no stream of frames.
  if (int64_t(body->size() + n) > MaxBody() + int64_t(ZOL_HEADER_SIZE)) return 0;
  body->append(data, n);
  return n;
}

size_t HttpContext::OnPulled(char* data, size_t size, size_t count, void* self) {
  auto* h = static_cast<HttpContext*>(self);
  const size_t n = size * count;
  // Nothing may unwind through the transfer library: a failure here ends the reading.
  try {
    h->frames_.Append(data, n);
    if (h->TakeFrames()) return n;
  } catch (const std::exception& e) {
    zolnet::Log(spdlog::level::warn, "gateway pull: {}", e.what());
  } catch (...) {
    zolnet::Log(spdlog::level::warn, "gateway pull: unknown failure");
  }
  h->refused_ = true;
  return 0;
}

bool HttpContext::TakeFrames() {
  for (;;) {
    std::string frame;
    const PullReassembler::Next next = frames_.Take(&frame);
    if (next == PullReassembler::Next::kMore) return true;
    // A length no frame can have would make reassembly wait for ever.
    if (next == PullReassembler::Next::kBadLength) {
      zolnet::Log(spdlog::level::warn, "gateway sent a frame header with body length {}", frames_.bad_length());
      return false;
    }
    // The rest of the stream cannot be trusted once a frame is refused: the reading ends, as
    // on TCP, with one line for it.
    if (!Dispatch(std::move(frame))) return false;
  }
}

CURLcode HttpContext::Perform(Session& s, const GiveUp& giveUp, bool* gaveUp, bool moving) {
  *gaveUp = false;
  if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto limit = zolclient::GatewayTimeout();
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      result = CURLE_RECV_ERROR;
      while (CURLMsg* m = curl_multi_info_read(s.multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == s.easy) result = m->data.result;
      break;
    }
    if (stopping()) {
      // At the exit a name still being resolved is left to its resolver's thread: taking the
      // transfer off would wait for the name server (as long as it takes not to answer).
      if (exiting.load()) curl_easy_setopt(s.easy, CURLOPT_QUICK_EXIT, 1L);
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (giveUp && giveUp()) {
      *gaveUp = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_off_t up = 0, down = 0;
    if (moving) {
      curl_easy_getinfo(s.easy, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(s.easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    }
    const auto allowed = limit + std::chrono::seconds((int64_t(up) + int64_t(down)) / kBytesPerExtraSecond);
    if (Clock::now() - start > allowed) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_multi_poll(s.multi, nullptr, 0, kStepMs, nullptr);
  }
  curl_multi_remove_handle(s.multi, s.easy);
  return result;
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

long HttpContext::Post(Session& s, std::recursive_timed_mutex* sessionLock, const std::string& path,
                       const std::string& body, bool withToken, std::string* reply, const GiveUp& giveUp,
                       bool* bodyWent) {
  if (bodyWent) *bodyWent = false;
  // Another push may be held up by the gateway: waiting for it is bounded as the push itself.
  // Stepped on the system clock, as the check lock of a Client is (see Client::CheckLogined).
  std::unique_lock<std::recursive_timed_mutex> lock;
  if (sessionLock) {
    lock = std::unique_lock<std::recursive_timed_mutex>(*sessionLock, std::defer_lock);
    while (!lock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(kStepMs))) {
      if (stopping()) return 0;
      if (giveUp && giveUp()) return kGivenUp;
    }
  }
  // Once the process exits nothing goes out and nothing is logged (the logger
  // may be gone): a thread the process does not join may still get here.
  if (!s.easy || exiting.load()) return 0;
  std::string sink;
  const std::string address = withToken ? Address(s.easy, path) : url_ + path;
  curl_easy_setopt(s.easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(s.easy, CURLOPT_POST, 1L);
  curl_easy_setopt(s.easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(s.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(s.easy, CURLOPT_WRITEDATA, reply ? reply : &sink);
  bool gaveUp = false;
  const CURLcode rc = Perform(s, giveUp, &gaveUp, true);
  long status = 0;
  curl_off_t sent = 0;
  if (rc != CURLE_OK) curl_easy_getinfo(s.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  const bool whole = !body.empty() && sent >= curl_off_t(body.size());
  if (bodyWent) *bodyWent = rc == CURLE_OK || whole;
  if (rc == CURLE_OK)
    curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
  else if (gaveUp)
    status = whole ? kGivenUpSent : kGivenUp;
  else if (!exiting.load() && !stopping())
    zolnet::Log(spdlog::level::info, "gateway {}: {}", path, curl_easy_strerror(rc));
  // The body pointer must not outlive this call.
  curl_easy_setopt(s.easy, CURLOPT_POSTFIELDS, nullptr);
  return status;
}

long HttpContext::Begin(const std::string& remote, std::string* reply, const GiveUp& giveUp) {
  PullThreads& p = Pulls();
  {
    // While the bound of given-up begins is reached, this one waits to start: one that never
    // started began nothing.
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
      // The process exits: nothing begins (the gate is closed before the exit takes this lock).
      if (p.closing || zolclient::LoginsClosed()) return 0;
      if (p.begins_given_up < kWindingDownMost) break;
      lock.unlock();
      if (stopping()) return 0;
      if (giveUp && giveUp()) return kGivenUp;
      lock.lock();
      p.ended.wait_for(lock, std::chrono::milliseconds(kStepMs));
    }
    ++p.begins;
  }
  {
    std::lock_guard<std::mutex> lock(begin_mutex_);
    begin_out_ = true;
  }
  const std::string body = remote.empty() ? std::string() : "remote=" + remote;
  std::shared_ptr<HttpContext> self = shared_from_this();
  try {
    StartCountedThread("http begin", [self, body] { self->BeginOff(body); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(begin_mutex_);
      begin_out_ = false;
      if (detached_) stop_.store(true);
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    --p.begins;
    p.ended.notify_all();
    return 0;
  }
  std::unique_lock<std::mutex> lock(begin_mutex_);
  for (;;) {
    if (begin_done_.wait_for(lock, std::chrono::milliseconds(kStepMs), [this] { return begin_answered_; })) {
      *reply = begin_reply_;
      return begin_status_;
    }
    // The caller's wish is asked without the lock: it may take the GIL.
    lock.unlock();
    const bool givingUp = giveUp && giveUp();
    lock.lock();
    if (givingUp && !begin_answered_) {
      // Its thread ends the session the gateway may still issue.
      begin_given_up_ = true;
      std::lock_guard<std::mutex> counted(p.mutex);
      ++p.begins_given_up;
      return kGivenUp;
    }
  }
}

void HttpContext::BeginOff(const std::string& body) {
  std::string reply;
  // Within the gateway's limit, however many bytes its answer brings (a token is a short text);
  // only the process's exit cuts it earlier (the caller's wishes, the client's going do not: see
  // stopping).
  const auto until = std::chrono::steady_clock::now() + zolclient::GatewayTimeout();
  const long status = Post(push_, &push_mutex, "/begin", body, false, &reply,
                           [&until] { return std::chrono::steady_clock::now() > until; });
  const bool issued = status == 200 && reply.size() > 6 && reply.compare(0, 6, "token=") == 0;
  PullThreads& p = Pulls();
  bool closing = false;
  if (issued) {
    {
      std::lock_guard<std::mutex> lock(token_mutex_);
      token_ = reply.substr(6);
      begun_.store(true);
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    closing = p.closing;
    if (!closing) p.live.emplace(this, weak_from_this());
  }
  bool givenUp, detached;
  {
    std::lock_guard<std::mutex> lock(begin_mutex_);
    begin_out_ = false;
    // Begun while the exit ended the others: the caller gets no session.
    begin_status_ = closing ? 0 : status;
    begin_reply_ = std::move(reply);
    begin_answered_ = true;
    givenUp = begin_given_up_;
    detached = detached_;
    // Nothing was begun for a client that went: its transfers stop, as detach_client would have.
    if (detached && !issued) stop_.store(true);
  }
  begin_done_.notify_all();
  // Once the exit has stopped the transfers (its bound spent) nothing more is done: the process's
  // statics may be going. A session issued, or perhaps issued unseen, then counts as an end not
  // confirmed in the exit's line.
  const bool cut = exiting.load();
  // Nobody takes the session (its caller gave it up, or its client went), or the exit ends it:
  // it ends, within the exit's bound then. Ended before the begin stops counting, so the exit's
  // wait sees it throughout.
  if (issued && !cut && (closing || givenUp || detached)) End();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Counted as the begin stops counting, in one step: the exit's line counts it once.
  if (cut && (issued || status == 0)) ++p.cut_ends;
  --p.begins;
  if (givenUp) --p.begins_given_up;
  p.ended.notify_all();
}

long HttpContext::Push(const void* data, size_t size, const GiveUp& giveUp) {
  return Post(push_, &push_mutex, "/push", std::string(static_cast<const char*>(data), size), true, nullptr,
              giveUp);
}

void HttpContext::End() {
  // The wind-down's deadline is there before anyone sees the session ending (the first End's).
  std::chrono::steady_clock::rep unset = 0;
  wind_down_until_.compare_exchange_strong(
      unset, (std::chrono::steady_clock::now() + zolclient::GatewayTimeout()).time_since_epoch().count());
  if (ending_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(Pulls().mutex);
    Pulls().live.erase(this);
  }
  // Nothing will answer the session's requests: they fail now, as on a closed connection, not
  // when the gateway stops answering pulls. Requests, cancels and removes are of no use once
  // the session ends; answers to server requests queued before still go, on the push thread.
  FailWaiting();
  {
    std::lock_guard<std::mutex> lock(short_.mutex);
    short_.frames.clear();
    short_.bytes = 0;
  }
  short_.queued.notify_all();
  bool handed = true;
  {
    std::lock_guard<std::mutex> lock(requests_.mutex);
    for (auto it = requests_.frames.begin(); it != requests_.frames.end();) {
      if (it->kind == Outgoing::kAnswer) {
        ++it;
        continue;
      }
      requests_.bytes -= it->bytes.size();
      it = requests_.frames.erase(it);
    }
    if (!stopping()) {
      bool slot;
      {
        PullThreads& p = Pulls();
        std::lock_guard<std::mutex> table(p.mutex);
        slot = p.winding_down < kWindingDownMost && p.awaiting.empty();
        if (slot)
          ++p.winding_down;
        else
          p.awaiting.push_back(shared_from_this());
      }
      // Waiting: what it owes stays queued, and its push thread stops at its next frame.
      if (!slot) requests_.slot_awaited = true;
      if (slot && !HandEnd()) {
        handed = false;
        requests_.frames.clear();
        requests_.bytes = 0;
      }
    }
  }
  requests_.queued.notify_all();
  if (!handed) {
    zolnet::Log(spdlog::level::warn, "gateway session ended unannounced: no thread to push what it owed the gateway");
    FreeSlot();
  }
  begun_.store(false);
}

bool HttpContext::HandEnd() {
  requests_.end_due = true;
  if (requests_.running || StartLane(requests_)) return true;
  requests_.end_due = false;
  return false;
}

bool HttpContext::TakeSlot() {
  // Its answers get their time from now: the wait for the slot took none of it.
  wind_down_until_.store((std::chrono::steady_clock::now() + zolclient::GatewayTimeout()).time_since_epoch().count());
  size_t dropped = 0;
  bool handed;
  {
    std::lock_guard<std::mutex> lock(requests_.mutex);
    requests_.slot_awaited = false;
    handed = !stopping() && HandEnd();
    if (!handed) {
      dropped = requests_.frames.size() + requests_.lost;
      requests_.frames.clear();
      requests_.bytes = 0;
      requests_.lost = 0;
    }
  }
  requests_.queued.notify_all();
  if (handed) return true;
  if (exiting.load())
    CutAtExit(dropped, 1);
  else
    zolnet::Log(spdlog::level::warn, "gateway session ended unannounced: no thread to push what it owed the gateway");
  return false;
}

void HttpContext::FreeSlot() {
  PullThreads& p = Pulls();
  for (;;) {
    std::shared_ptr<HttpContext> next;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      // Once the process exits no wind-down starts: the exit counts those still waiting.
      if (!p.awaiting.empty() && !exiting.load()) {
        next = std::move(p.awaiting.front());
        p.awaiting.pop_front();
      } else {
        --p.winding_down;
      }
      p.ended.notify_all();
    }
    // The slot passes on; one that cannot take it frees it again.
    if (!next || next->TakeSlot()) return;
  }
}

void HttpContext::CutAwaitingAtExit() {
  // They stay in the table, never destroyed: transfers have stopped, and the process's statics
  // may already be going.
  std::vector<std::shared_ptr<HttpContext>> awaiting;
  {
    std::lock_guard<std::mutex> lock(Pulls().mutex);
    awaiting.assign(Pulls().awaiting.begin(), Pulls().awaiting.end());
  }
  for (auto& s : awaiting) {
    size_t owed;
    {
      std::lock_guard<std::mutex> lock(s->requests_.mutex);
      owed = s->requests_.frames.size() + s->requests_.lost;
    }
    CutAtExit(owed, 1);
  }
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

bool HttpContext::Waiting(int vid) {
  std::lock_guard<std::mutex> lock(maps_mutex_);
  return promises_.count(vid) != 0;
}

void HttpContext::FailWaiting() {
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

void HttpContext::wakeup_all_wait_vid() {
  FailWaiting();
  pull_over_.store(true);
  requests_.queued.notify_all();
  short_.queued.notify_all();
}

bool HttpContext::pull_ended() {
  std::lock_guard<std::mutex> lock(maps_mutex_);
  return ended_;
}

void HttpContext::mark_pull_ended() { wakeup_all_wait_vid(); }

bool HttpContext::stopping() const { return stop_.load() || exiting.load(); }

void HttpContext::detach_client() {
  {
    // An ended session's wind-down needs no client: it goes on (see End); so does a begin still
    // out, which ends the session it is given (BeginOff).
    std::lock_guard<std::mutex> lock(begin_mutex_);
    detached_ = true;
    if (!ending_.load() && !begin_out_) stop_.store(true);
  }
  requests_.queued.notify_all();
  short_.queued.notify_all();
  std::lock_guard<std::mutex> lock(client_mutex_);
  client_ = nullptr;
}

// ---- pulling ----

int HttpContext::pull_one(const GiveUp& giveUp) {
  if (giveUp && giveUp()) return 2;
  if (!pull_.easy || stopping()) return 1;
  refused_ = false;
  const std::string address = Address(pull_.easy, "/pull");
  curl_easy_setopt(pull_.easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(pull_.easy, CURLOPT_HTTPGET, 1L);
  bool gaveUp = false;
  const CURLcode rc = Perform(pull_, giveUp, &gaveUp, false);
  if (refused_) return 1;
  if (gaveUp) return 2;
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(pull_.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // Pulls stopped on purpose (the client went, the session ended) are no news.
    if (!stopping() && !ending()) zolnet::Log(spdlog::level::info, "gateway pull ended: {} {}", curl_easy_strerror(rc), status);
    return 1;
  }
  return 0;
}

bool HttpContext::Dispatch(std::string frame) {
  VqConnection::preprocess(&frame);
  ZOL_Protocol p;
  const int used = p.receive(&frame[0], uint64_t(frame.size()), nullptr, false);
  const bool encoded = used > 0 && p.GetProtocolHeader()->length != 0 && p.GetProtocolHeader()->prop != ZOL_PROP_PLAIN;
  // A reply whose body does not decode still ends the request that waits for it, as received;
  // one that nothing waits for is refused like any other frame.
  if ((used == ZOL_Protocol::RECV_BAD_BODY || encoded) && DeliverUndecodable(frame)) return true;
  if (used <= 0 || encoded) {
    zolnet::Log(spdlog::level::warn, "gateway frame refused by the reader ({}): the session's reading ends", used);
    return false;
  }
  if (p.GetProtocolHeader()->length == 0) return true;  // heartbeat or remove
  const uint32_t kind = p.GetType();
  if (kind == P_ECHO || kind == P_CLIENTR) {
    std::lock_guard<std::mutex> lock(client_mutex_);
    RequestOrigin origin;
    origin.session = shared_from_this();
    if (client_) ServeServerRequest(*client_, &p, origin);
    return true;
  }
  Result r;
  r.vid = int32_t(p.GetVID());
  if (p.GetDataLength() > 0) r.data = SharedBytes::Copy(p.GetData(), size_t(p.GetDataLength()));
  memcpy(&r.header, p.GetProtocolHeader(), sizeof r.header);
  Complete(r);
  return true;
}

bool HttpContext::DeliverUndecodable(const std::string& frame) {
  if (frame.size() < ZOL_HEADER_SIZE) return false;
  Result r;
  memcpy(&r.header, frame.data(), sizeof r.header);
  r.vid = int32_t(r.header.vid);
  const size_t body = frame.size() - ZOL_HEADER_SIZE;
  if (body > ZOL_DATAHEADER_SIZE)
    r.data = SharedBytes::Copy(frame.data() + ZOL_HEADER_SIZE + ZOL_DATAHEADER_SIZE, body - ZOL_DATAHEADER_SIZE);
  return Complete(r);
}

void http_puller_svc(std::shared_ptr<HttpContext> context) {
  // A gateway may go on answering the pulls of a session its client ended: the end stops them
  // (a running one within a step). It also failed what waited; pull_over_ stays unset, so the
  // answers it still pushes go.
  const HttpContext::GiveUp ended = [&context] { return context->ending(); };
  while (!ended() && context->pull_one(ended) == 0) {
  }
  if (!ended()) context->wakeup_all_wait_vid();
}

// ---- pushing ----

bool HttpContext::PushOver() const { return stopping() || pull_over_.load(); }

bool HttpContext::Admit(Lane& lane, Frame f) {
  const size_t size = f.bytes.size();
  if (!lane.frames.empty() && (lane.frames.size() >= kQueueFrames || lane.bytes + size > kQueueBytes)) {
    if (!dropped_logged_.exchange(true))
      zolnet::Log(spdlog::level::warn, "gateway push queue full ({} frames, {} bytes): frames dropped",
                  lane.frames.size(), lane.bytes);
    return false;
  }
  lane.bytes += size;
  lane.frames.push_back(std::move(f));
  return true;
}

bool HttpContext::StartLane(Lane& lane) {
  std::shared_ptr<HttpContext> self = shared_from_this();
  try {
    StartCountedThread("http push", [self, &lane] { self->PushLoop(lane); });
  } catch (...) {
    return false;
  }
  lane.running = true;
  return true;
}

bool HttpContext::Enqueue(Outgoing kind, int vid, std::string frame) {
  Lane& lane = LaneOf(kind);
  {
    std::lock_guard<std::mutex> lock(lane.mutex);
    if (PushOver() || ending_.load() || exiting.load()) return false;
    if (!Admit(lane, Frame{kind, vid, std::move(frame)})) return false;
    if (!lane.running && !StartLane(lane)) {
      lane.bytes -= lane.frames.back().bytes.size();
      lane.frames.pop_back();
      return false;
    }
  }
  lane.queued.notify_one();
  return true;
}

bool HttpContext::Owe() {
  std::lock_guard<std::mutex> lock(requests_.mutex);
  if (PushOver() || ending_.load() || exiting.load()) return false;
  ++requests_.owed;
  return true;
}

bool HttpContext::EnqueueOwed(std::string frame) {
  Lane& lane = requests_;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(lane.mutex);
    if (lane.owed > 0) --lane.owed;
    // Before the end as any answer; after it, while the ended session waits for its wind-down
    // slot (the lane's thread comes with the slot) and while it still winds down.
    const bool open = !PushOver() && !exiting.load() &&
                      (!ending_.load() || lane.slot_awaited || (lane.end_due && !WindDownOver()));
    if (open && Admit(lane, Frame{Outgoing::kAnswer, 0, std::move(frame)})) {
      queued = lane.slot_awaited || lane.running || StartLane(lane);
      if (!queued) {
        lane.bytes -= lane.frames.back().bytes.size();
        lane.frames.pop_back();
      }
    }
  }
  lane.queued.notify_all();
  return queued;
}

void HttpContext::ForgoOwed() {
  {
    std::lock_guard<std::mutex> lock(requests_.mutex);
    if (requests_.owed > 0) --requests_.owed;
  }
  requests_.queued.notify_all();
}

bool HttpContext::Cancel(int vid) {
  if (!Ignore(vid)) return false;
  {
    std::lock_guard<std::mutex> lock(requests_.mutex);
    // Still queued: the gateway never had it.
    for (auto it = requests_.frames.begin(); it != requests_.frames.end(); ++it) {
      if (it->kind == Outgoing::kRequest && it->vid == vid) {
        requests_.bytes -= it->bytes.size();
        requests_.frames.erase(it);
        return true;
      }
    }
    // Being pushed: its push sends the cancel when its body went out whole.
    if (requests_.request_in_flight && requests_.in_flight == vid) {
      requests_.in_flight_cancelled = true;
      return true;
    }
  }
  Enqueue(Outgoing::kCancel, vid, zolproto::CancelFrame(uint32_t(vid)));
  return true;
}

bool HttpContext::WindDownOver() const {
  return ending_.load() && std::chrono::steady_clock::now().time_since_epoch().count() > wind_down_until_.load();
}

void HttpContext::PushLoop(Lane& lane) {
  for (;;) {
    Frame f;
    bool over = false;
    bool owed = false;  // this thread winds an ended session down
    bool pushEnd = false;
    size_t dropped = 0;
    size_t endDropped = 0;
    std::deque<Frame> unpushed;  // answers still queued when the session's pull was lost
    {
      std::unique_lock<std::mutex> lock(lane.mutex);
      // Stepped: the flags that end the pushing are set without this lock. An ended session
      // waits for the answers owed before its end that are still being built.
      while (!lane.slot_awaited && lane.frames.empty() && !PushOver() &&
             (!ending_.load() || (lane.owed > 0 && !WindDownOver())))
        lane.queued.wait_for(lock, std::chrono::milliseconds(kStepMs));
      // Ended beyond the slots: what it owes waits, and the thread goes, until its slot comes.
      if (lane.slot_awaited) {
        lane.running = false;
        return;
      }
      const bool ending = ending_.load();
      if (PushOver() || (ending && ((lane.frames.empty() && lane.owed == 0) || WindDownOver()))) {
        over = true;
        // Those still being built at the process's exit are counted by the exit (exit_ledger.h).
        dropped = ending ? lane.frames.size() + lane.lost + (exiting.load() ? 0 : lane.owed) : 0;
        // The pull was lost with the session still on: no wind-down counts what it had queued.
        // A new session is another link to the server, which never sent it these requests:
        // each answer is told instead.
        if (!ending)
          for (Frame& q : lane.frames)
            if (q.kind == Outgoing::kAnswer) unpushed.push_back(std::move(q));
        lane.lost = 0;
        lane.frames.clear();
        lane.bytes = 0;
        // The end is owed even when the pull failed: the gateway may still keep the session.
        owed = lane.end_due;
        pushEnd = owed && !stopping();
        if (owed && !pushEnd) endDropped = 1;
        lane.end_due = false;
        if (!pushEnd) lane.running = false;
      } else {
        f = std::move(lane.frames.front());
        lane.frames.pop_front();
        lane.bytes -= f.bytes.size();
        lane.request_in_flight = f.kind == Outgoing::kRequest;
        lane.in_flight = f.vid;
        lane.in_flight_cancelled = false;
      }
    }
    if (over) {
      if (pushEnd) {
        // Within the gateway's limit; the process's exit cuts it.
        const long status = Post(*lane.session, lane.lock, "/end", std::string(), true, nullptr, nullptr);
        if (status != 200 && exiting.load()) endDropped = 1;
        std::lock_guard<std::mutex> lock(lane.mutex);
        lane.running = false;
      }
      // Once the process exits, one line tells what every session cut (StopTransfersAtExit).
      if (exiting.load()) {
        CutAtExit(dropped + unpushed.size(), endDropped);
      } else {
        if (dropped + endDropped)
          zolnet::Log(spdlog::level::warn, "gateway session ended: {} of what it owed the gateway dropped unpushed",
                      dropped + endDropped);
        for (const Frame& q : unpushed)
          zolclient::TellAnswerDropped(kBySession, q.bytes, "the session's pull was lost while it was queued");
      }
      if (owed) FreeSlot();
      return;
    }
    if (!PushOne(lane, f)) {
      std::lock_guard<std::mutex> lock(lane.mutex);
      ++lane.lost;
    }
  }
}

bool HttpContext::PushOne(Lane& lane, Frame& f) {
  auto push = [&](const GiveUp& giveUp) {
    return Post(*lane.session, lane.lock, "/push", f.bytes, true, nullptr, giveUp);
  };
  if (f.kind == Outgoing::kAnswer) return PushAnswer(lane, f);
  const auto over = [this] { return PushOver() || ending_.load(); };
  if (f.kind != Outgoing::kRequest) {
    // A cancel or a remove is small: the gateway gets a short while for it, then it is given up.
    const auto until = std::chrono::steady_clock::now() + kShortPush;
    if (!over()) push([&] { return over() || std::chrono::steady_clock::now() > until; });
    return true;
  }
  const int vid = f.vid;
  long status = HttpContext::kGivenUp;
  // A request that no longer waits (cancelled, or the session lost or ending) goes no further.
  if (!over() && Waiting(vid)) status = push([&] { return over() || !Waiting(vid); });
  bool cancel;
  {
    std::lock_guard<std::mutex> lock(lane.mutex);
    // One that went out whole may be on the server: its cancel tells the gateway to drop it.
    cancel = lane.in_flight_cancelled && (status == 200 || status == kGivenUpSent);
    lane.request_in_flight = false;
  }
  if (cancel) Enqueue(Outgoing::kCancel, vid, zolproto::CancelFrame(uint32_t(vid)));
  // Completed without a queue's lock: a callback may take the GIL.
  if (status != 200 && status != kGivenUpSent) Complete(Lost(vid, kResultConnectionLost, kResultNormal));
  return true;
}

bool HttpContext::PushAnswer(Lane& lane, const Frame& f) {
  // Each push bounded by the gateway's limit, as a request's; it still goes when the session
  // ended, within the wind-down.
  const auto over = [this] { return PushOver() || WindDownOver(); };
  const auto until = std::chrono::steady_clock::now() + zolclient::GatewayTimeout();
  const std::chrono::milliseconds step(kStepMs);
  auto pause = step;
  long status = 0;
  bool went = false;
  int pushes = 0;
  for (;;) {
    status = Post(*lane.session, lane.lock, "/push", f.bytes, true, nullptr, over, &went);
    ++pushes;
    if (status == 200) return true;
    // Refused with a status, or failed before its body went out whole: the gateway does not have
    // it. Otherwise it may, and a second push could answer twice.
    const bool untaken = status > 0 || (status == 0 && !went);
    if (!untaken || pushes == kAnswerPushes || over()) break;
    const auto resume = std::chrono::steady_clock::now() + pause;
    if (resume > until) break;
    for (auto now = std::chrono::steady_clock::now(); now < resume && !over(); now = std::chrono::steady_clock::now())
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(resume - now, step));
    if (over()) break;
    pause *= 2;
  }
  if (ending_.load()) return false;  // the wind-down's line counts it
  if (exiting.load()) {
    CutAtExit(1, 0);  // the logger may be gone: the exit's line counts it
    return true;
  }
  if (status > 0)
    zolclient::TellAnswerDropped(kBySession, f.bytes,
                                 fmt::format("the gateway refused its {} pushes (HTTP {})", pushes, status));
  else if (went)
    zolclient::TellAnswerDropped(kBySession, f.bytes,
                                 "its push went out but the gateway did not confirm it (it may have arrived; not "
                                 "pushed again)");
  else if (PushOver())
    zolclient::TellAnswerDropped(kBySession, f.bytes, "the session was lost before the gateway took it");
  else
    zolclient::TellAnswerDropped(kBySession, f.bytes, fmt::format("its {} pushes failed", pushes));
  return true;
}

namespace {

// Registers and queues one request frame; it completes at once with the lost-connection error
// when the queue refuses it.
ResultFuture QueueRequest(const std::shared_ptr<HttpContext>& h, int kind, const void* data, size_t size,
                          int* vid_out, ResultCallback cb) {
  std::string frame;
  // The gateway relays to one server: no service name travels.
  const int vid = VqClientConnection::MakeProtocol_zip(&frame, kind, data, size, nullptr);
  if (vid_out) *vid_out = vid;
  ResultFuture f = h->Register(vid, std::move(cb));
  if (f.is_ready()) return f;  // the session has ended
  if (!h->Enqueue(HttpContext::Outgoing::kRequest, vid, std::move(frame)))
    h->Complete(Lost(vid, kResultConnectionLost, kResultNormal));
  return f;
}

// The login's push, on the calling thread within the login's limit; one given up leaves the
// login to end as timed out.
ResultFuture PushLogin(const std::shared_ptr<HttpContext>& h, const std::string& body, int* vid_out,
                       const HttpContext::GiveUp& giveUp) {
  std::string frame;
  const int vid = VqClientConnection::MakeProtocol_zip(&frame, P_LOGIN, body.data(), body.size(), nullptr);
  *vid_out = vid;
  ResultFuture f = h->Register(vid, ResultCallback());
  if (f.is_ready()) return f;
  const long status = h->Push(frame.data(), frame.size(), giveUp);
  if (status != 200 && status != HttpContext::kGivenUp && status != HttpContext::kGivenUpSent)
    h->Complete(Lost(vid, kResultConnectionLost, kResultNormal));
  return f;
}

}  // namespace

// ---- the Client's gateway branch ----

std::shared_ptr<HttpContext> Client::gateway() {
  if (forked_off()) return nullptr;
  std::lock_guard<std::mutex> lock(state_mutex_);
  return http_;
}

// A session whose pull has ended answers nothing more: it no longer counts.
bool Client::gateway_logined() {
  if (!http_logined_.load()) return false;
  auto h = gateway();
  return h && !h->pull_ended();
}

int Client::HttpCheckLogined(uint64_t since) {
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
  if (old) {
    // One whose pull failed may still be kept at the gateway: it is told the session ends.
    if (old->begun()) old->End();
    old->detach_client();
  }
  SetLastError(0, std::string());

  // The whole login, every transfer included, ends within its limit: the whole-second clock's
  // rule between pulls, a steady one that no clock setting moves inside them, and Ctrl-C.
  const int64_t start = zolclient::GatewaySeconds();
  const int64_t limit = std::max<int64_t>(1, zolclient::ConnectTimeout().count() / 1000);
  const auto hardEnd = std::chrono::steady_clock::now() + zolclient::ConnectTimeout() + std::chrono::seconds(1);
  bool interrupted = false;
  auto timeUp = [&] {
    if (WaitStepInterrupted()) interrupted = true;
    return interrupted || zolclient::GatewaySeconds() - start > limit ||
           std::chrono::steady_clock::now() > hardEnd;
  };
  // A logout ends the login at once, the begin's wait too: the session a given-up begin is still
  // issued is ended by the begin's own thread.
  auto expired = [&] { return timeUp() || LoggedOutSince(since); };
  // A login that fails ends the session it began: the end goes on the session's own thread, as a
  // logout's does, and what no session was begun for only stops.
  auto failed = [&](int code, const std::string& message) {
    if (h->begun())
      h->End();
    else
      h->mark_pull_ended();
    return LoginFailed(since, code, message);
  };
  auto timedOut = [&] { return interrupted ? failed(-1, kLoginInterrupted) : failed(-3, "connect timeout."); };

  std::string reply;
  const long begun = h->Begin(config.http_remote, &reply, expired);
  if (begun == HttpContext::kGivenUp || begun == HttpContext::kGivenUpSent) return timedOut();
  if (begun != 200) return failed(-1, "disconnected.");
  if (reply.size() <= 6 || reply.compare(0, 6, "token=") != 0) return failed(-1, "disconnected.");
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    token_ = h->token();
  }
  if (LoggedOutSince(since)) return failed(-1, kLoginCancelled);

  std::string body;
  if (TStream* s = c_zolEncodeProtocolLogin(config.user.c_str(), config.password.c_str())) {
    body.assign(reinterpret_cast<const char*>(s->data), size_t(s->size));
    ZOL_DelStrm(s);
  }
  int vid = 0;
  ResultFuture f = PushLogin(h, body, &vid, expired);
  if (!f.is_ready()) {
    for (;;) {
      const int rc = h->pull_one(expired);
      if (rc == 1) return failed(-1, "connect error.");
      // The reply is dispatched as it arrives, within the pull that brings it.
      if (rc == 0 && f.is_ready()) break;
      if (rc == 2 || expired()) return timedOut();
    }
  }
  Result r = f.get();
  int errorno = 0;
  char* errormsg = nullptr;
  char* usercfg = nullptr;
  std::string data = r.data.str();  // the decoder may write into it
  if (r.error != 0 || !c_zolDecodeProtocolLoginReturnEx(data.empty() ? nullptr : &data[0], int(data.size()),
                                                        &errorno, &errormsg, &usercfg)) {
    if (r.error != 0) return failed(-1, "connect error.");
    return failed(-4, "can't decode login reply.");
  }
  const std::string message = errormsg ? MultiToUTF8(errormsg, int(strlen(errormsg))) : std::string();
  const std::string cfgText = usercfg ? MultiToUTF8(usercfg, int(strlen(usercfg))) : std::string();
  ZOL_Free(errormsg);
  ZOL_Free(usercfg);
  if (errorno != 0) return failed(errorno, message);
  bool in = false;
  {
    // Under the logout's lock: a logout either came before (the login ends cancelled, its session
    // ended) or finds this session logged in and ends it.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!LoggedOutSince(since)) {
      userConfig_ = cfgText;
      http_logined_.store(1);
      in = true;
    }
  }
  if (!in) return failed(-1, kLoginCancelled);
  remove_vid(vid);
  // The context may go on that thread.
  StartCountedThread("http pull", [h]() mutable { http_puller_svc(std::move(h)); });
  return 1;
}

ResultFuture Client::http_send_zip(int kind, const void* data, size_t size, const char*, int* vid_out,
                                   ResultCallback cb) {
  auto h = gateway();
  if (!h) throw std::runtime_error("http not support!");
  return QueueRequest(h, kind, data, size, vid_out, std::move(cb));
}

void Client::http_close() {
  auto h = gateway();
  if (!h) return;
  // Without a session there is nothing to end (and the gateway may be unreachable).
  if (h->begun()) h->End();
  http_logined_.store(0);
}
