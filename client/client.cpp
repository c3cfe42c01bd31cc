#include "client/client.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "client/answer_drops.h"
#include "client/client_settings.h"
#include "client/deployment.h"
#include "client/exit_logins.h"
#include "client/handler_thread.h"
#include "client/http_gateway.h"
#include "client/io_service.h"
#include "client/password.h"
#include "client/tcp_drain.h"
#include "client/wait_step.h"
#include "net/netlog.h"
#include "protocol/codec.h"
#include "protocol/zol_protocol.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"

using boost::system::error_code;

namespace {

std::atomic<ServerRequestSink> echo_sink{nullptr};
std::atomic<ServerRequestSink> client_request_sink{nullptr};

enum class Wait { kReady, kTimedOut, kStopped, kLoggedOut, kInterrupted };

// Polls in 100 ms steps up to the limit; the I/O service stopping (process
// exit) ends the wait too, since nothing would complete the future any more,
// and so does the caller's wish to give up (kInterrupted), and a logout of the
// client (loggedOut).
Wait WaitFor(ResultFuture& f, std::chrono::milliseconds limit, const std::function<bool()>& loggedOut) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (f.wait_for(boost::chrono::milliseconds(100)) == boost::future_status::ready) return Wait::kReady;
    if (IOS().ios.stopped()) return Wait::kStopped;
    if (loggedOut()) return Wait::kLoggedOut;
    if (WaitStepInterrupted()) return Wait::kInterrupted;
    if (std::chrono::steady_clock::now() >= deadline) return Wait::kTimedOut;
  }
}

std::string Utf8(const std::string& gbk) { return gbk.empty() ? gbk : MultiToUTF8(gbk.c_str(), int(gbk.size())); }

const error_code kTimedOut = boost::asio::error::timed_out;

// What a forked-off client leaves to its parent: kept for good, never destroyed in the child.
template <class T>
void Leave(T& held) {
  if (held) new T(std::move(held));
}

// The server requests this thread is serving, innermost first: a sink runs
// inside its connection's dispatch, which some of the client's own steps
// would wait for.
struct ServingScope {
  explicit ServingScope(Client& c) : client(&c), outer(innermost) { innermost = this; }
  ~ServingScope() {
    innermost = outer;
    if (after) after();
  }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

  // The outermost service of c on this thread, or null.
  static ServingScope* Find(const Client* c) {
    ServingScope* found = nullptr;
    for (ServingScope* s = innermost; s; s = s->outer)
      if (s->client == c) found = s;
    return found;
  }

  Client* client;
  ServingScope* outer;
  std::function<void()> after;
  static thread_local ServingScope* innermost;
};

thread_local ServingScope* ServingScope::innermost = nullptr;

void Serve(ServerRequestSink sink, Client& client, ZOL_Protocol* p, const RequestOrigin& origin) {
  ServingScope scope(client);
  sink(client, p, origin);
}

// A whole frame (header first, its body maybe still zlib-compressed) that a handler thread takes
// over: decoded, inflated and served there, without any lock of the transport held.
void Hand(ServerRequestSink sink, Client& client, std::shared_ptr<unsigned char> frame, size_t size,
          RequestOrigin origin) {
  Client* c = &client;
  const bool queued = zolclient::PostHandler(c, size, c->host_signals(), [sink, c, frame, size, origin = std::move(origin)] {
    ZOL_Protocol q;
    if (q.receive(frame.get(), uint64_t(size), nullptr, false) > 0)
      Serve(sink, *c, &q, origin);
    else
      zolnet::Log(spdlog::level::warn, "{} server request that does not decode dropped", c->config.user);
  });
  if (!queued)
    zolnet::Log(spdlog::level::warn, "{} server request of {} bytes dropped: its handler queue is full",
                client.config.user, size);
}

// A plain copy of a decoded frame, for a transport whose bytes are reused.
std::shared_ptr<unsigned char> PlainCopy(ZOL_Protocol* p, size_t* size) {
  tagPROTOCOLHEADER header = *p->GetProtocolHeader();
  const int64_t n = p->GetDataLength() > 0 ? p->GetDataLength() : 0;
  header.prop = ZOL_PROP_PLAIN;
  header.length = int32_t(ZOL_DATAHEADER_SIZE + n);
  *size = sizeof header + ZOL_DATAHEADER_SIZE + size_t(n);
  std::shared_ptr<unsigned char> frame(static_cast<unsigned char*>(malloc(*size)), free);
  if (!frame) throw std::bad_alloc();
  memcpy(frame.get(), &header, sizeof header);
  memcpy(frame.get() + sizeof header, p->GetDataHeader(), ZOL_DATAHEADER_SIZE);
  if (n > 0) memcpy(frame.get() + sizeof header + ZOL_DATAHEADER_SIZE, p->GetData(), size_t(n));
  return frame;
}

}  // namespace

// ---- PyClient ----

PyClient::PyClient(Client* c, boost::asio::io_context& io, VqClientHandler& handler, const VqClientConfig& config)
    : VqClientConnection(io, handler, config),
      client(c),
      host_signals_(c ? c->host_signals() : zol::HostSignalMask()) {}

boost::shared_ptr<PyClient> PyClient::create(Client* client, boost::asio::io_context& io, VqClientHandler& handler,
                                             const VqClientConfig& config) {
  boost::shared_ptr<PyClient> conn(new PyClient(client, io, handler, config));
  // The process's exit has begun: no connection is made (the exit drains none made after it).
  if (!zolclient::TrackForExit(conn)) return nullptr;
  return conn;
}

bool PyClient::preprocess_request() {
  if (read_state() == 0) return false;
  // A zlib body is inflated by whoever consumes it, not on the "io" thread every client shares.
  if (HeldFrameProp() == ZOL_PROP_ZLIB) return true;
  return VqConnection::preprocess_request();
}

uint32_t PyClient::HeldFrameProp() {
  const ReallocBuffer& b = read_buffer();
  if (b.size() < ZOL_HEADER_SIZE) return ZOL_PROP_PLAIN;
  tagPROTOCOLHEADER h;
  memcpy(&h, b.getPtr(), sizeof h);
  return h.prop;
}

int PyClient::response(Request& request) {
  boost::lock_guard<boost::mutex> lock(response_mutex);
  const uint32_t kind = request.size > 0 ? DataKind(request.data, size_t(request.size)) : 0;
  if (kind == P_ECHO || kind == P_CLIENTR) {
    // Handed over as received: the handler's thread inflates and serves it.
    ServerRequestSink sink = kind == P_ECHO ? echo_sink.load() : client_request_sink.load();
    if (client && sink) {
      const size_t size = size_t(request.size);
      RequestOrigin origin;
      origin.connection = boost::static_pointer_cast<PyClient>(shared_from_this());
      Hand(sink, *client, take_frame(request.data, size), size, std::move(origin));
    } else {
      zolnet::Log(spdlog::level::info, "{} {} dropped: nobody serves it", configuration().user,
                  kind == P_ECHO ? "echo" : "client request");
    }
    return 0;
  }
  tagPROTOCOLHEADER h{};
  if (request.size >= int32_t(ZOL_HEADER_SIZE)) memcpy(&h, request.data, sizeof h);
  const bool zlib = request.size >= int32_t(ZOL_HEADER_SIZE) && h.prop == ZOL_PROP_ZLIB;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    queued = replies_queued_ > 0;
  }
  if (!zlib && !queued) return VqClientConnection::response(request);
  // Only this thread queues replies, so a reply delivered here never overtakes a queued one.
  const size_t size = size_t(request.size);
  auto self = boost::static_pointer_cast<PyClient>(shared_from_this());
  std::shared_ptr<unsigned char> frame = take_frame(request.data, size);
  if (QueueReply(size, [self, frame, size] { self->DeliverTaken(frame, size); }, false)) return 0;
  zolnet::Log(spdlog::level::warn,
              "{} reply {} of {} bytes refused: the connection's reply queue is full; connection ended",
              configuration().user, h.vid, size);
  close();
  return 0;
}

bool PyClient::QueueReply(size_t bytes, std::function<void()> job, bool onlyBehind) {
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    if (onlyBehind && replies_queued_ == 0) return false;
    ++replies_queued_;
  }
  // The job's turn ends however it ends (run, dropped unrun or refused), after what it delivers.
  struct Turn {
    explicit Turn(boost::shared_ptr<PyClient> c) : conn(std::move(c)) {}
    ~Turn() {
      std::lock_guard<std::mutex> lock(conn->reply_mutex_);
      --conn->replies_queued_;
    }
    boost::shared_ptr<PyClient> conn;
  };
  auto turn = std::make_shared<Turn>(boost::static_pointer_cast<PyClient>(shared_from_this()));
  return zolclient::PostHandler(&reply_queue_, bytes, host_signals_, [turn, job = std::move(job)] { job(); });
}

void PyClient::DeliverTaken(std::shared_ptr<unsigned char> frame, size_t size) {
  tagPROTOCOLHEADER h;
  memcpy(&h, frame.get(), sizeof h);
  if (is_closed() && !waits_for(int(h.vid))) return;
  if (h.prop == ZOL_PROP_ZLIB) {
    ReallocBuffer plain;
    if (inflate_frame(frame.get(), plain)) {
      size = plain.size();
      frame.reset(plain.release(), free);
    }
  }
  boost::lock_guard<boost::mutex> lock(response_mutex);
  response_taken(std::move(frame), size);
}

void PyClient::fail_waiters() {
  auto self = boost::static_pointer_cast<PyClient>(weak_from_this().lock());
  if (!self || !QueueReply(0, [self] { self->wakeup_all_wait_vid(); }, true)) wakeup_all_wait_vid();
}

// Frames of both kinds are handed over by response(); these serve a frame decoded elsewhere.
void PyClient::handle_echo(ZOL_Protocol* p) { handle_client_request(p); }

void PyClient::handle_client_request(ZOL_Protocol* p) {
  if (!client) return;
  RequestOrigin origin;
  origin.connection = boost::static_pointer_cast<PyClient>(shared_from_this());
  ServeServerRequest(*client, p, origin);
}

void PyClient::detach() {
  boost::lock_guard<boost::mutex> lock(response_mutex);
  client = nullptr;
}

void SetServerRequestSinks(ServerRequestSink echo, ServerRequestSink clientRequest) {
  echo_sink.store(echo);
  client_request_sink.store(clientRequest);
}

void ServeServerRequest(Client& client, ZOL_Protocol* p, const RequestOrigin& origin) {
  ServerRequestSink sink = p->GetType() == P_ECHO ? echo_sink.load() : client_request_sink.load();
  if (sink && p->GetProtocolHeader() && p->GetDataHeader()) {
    size_t size = 0;
    std::shared_ptr<unsigned char> frame = PlainCopy(p, &size);
    return Hand(sink, client, std::move(frame), size, origin);
  }
  zolnet::Log(spdlog::level::info, "{} server request of kind {} dropped: nobody serves it", client.config.user,
              p->GetType());
}

bool Client::serving_on_this_thread() const { return ServingScope::Find(this) != nullptr; }

bool Client::after_serving(std::function<void()> action) {
  ServingScope* scope = ServingScope::Find(this);
  if (!scope) return false;
  scope->after = std::move(action);
  return true;
}

VqClientHandler& ClientHandler() {
  static VqClientHandler* handler = new VqClientHandler;  // outlives every connection
  return *handler;
}

// ---- construction ----

void Client::Start() { init_ios(); }

Client::Client(const std::string& user, const std::string& password, const std::string& host, int port) {
  Start();
  config.user = user;
  config.password = util::DecodePasswordHexEx(password);
  config.host = host;
  config.port = zolclient::CheckedPort(port, "port");
}

Client::Client(const std::string& user, const std::string& password, const std::string& host, int port,
               const std::string& proxy_host, int proxy_port)
    : Client(user, password, host, port) {
  config.proxy_host = proxy_host;
  config.proxy_port = zolclient::CheckedPort(proxy_port, "proxy_port");
}

Client::Client(const std::string& user, const std::string& password, const std::string& host, int port,
               const std::string& proxy_host, int proxy_port, const std::string& proxy_user,
               const std::string& proxy_password)
    : Client(user, password, host, port, proxy_host, proxy_port) {
  config.proxy_user = proxy_user;
  config.proxy_password = proxy_password;
}

Client::Client(const std::string& url, const std::string& user, const std::string& password,
               const std::string& proxy_host, int proxy_port, const std::string& proxy_user,
               const std::string& proxy_password) {
  Start();
  config.user = user;
  config.password = util::DecodePasswordHexEx(password);
  const zolclient::GatewayUrl gateway = zolclient::ParseGatewayUrl(url);
  config.http_url = gateway.url;
  config.http_remote = gateway.remote;
  config.proxy_host = proxy_host;
  config.proxy_port = zolclient::CheckedPort(proxy_port, "proxy_port");
  config.proxy_user = proxy_user;
  config.proxy_password = proxy_password;
}

Client::Client(const std::string& ini) {
  Start();
  config = zolclient::ReadClientIni(ini);
}

Client::~Client() {
  bye_tasks();
  release_connection();
}

bool Client::forked_off() const { return born_ != zolclient::ForkGeneration(); }

void Client::Abandon() {
  // The child's copy of the socket was closed at the fork (net/fork_sockets.h): the number it had
  // may name a file of the child's own by now, so nothing here closes or shuts down anything.
  Leave(conn_);
  Leave(http_);
  if (!tasks_.empty()) {
    new std::unordered_map<const ClientTask*, boost::shared_ptr<ClientTask>>(std::move(tasks_));
    tasks_.clear();
  }
}

// Taken out of the table first: an operation that completes meanwhile removes
// itself through its own lock, which bye() waits for, not through ours.
void Client::bye_tasks() {
  if (forked_off()) return Abandon();
  std::unordered_map<const ClientTask*, boost::shared_ptr<ClientTask>> gone;
  {
    std::lock_guard<std::mutex> lock(task_mutex_);
    gone.swap(tasks_);
  }
  for (auto& entry : gone) entry.second->bye();
}

void Client::add_task(const boost::shared_ptr<ClientTask>& task) {
  std::lock_guard<std::mutex> lock(task_mutex_);
  tasks_[task.get()] = task;
}

void Client::remove_task(const ClientTask* task) {
  boost::shared_ptr<ClientTask> last;  // released after the lock: it may be the last owner
  std::lock_guard<std::mutex> lock(task_mutex_);
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return;
  last.swap(it->second);
  tasks_.erase(it);
}

std::vector<const void*> Client::unfinished_tasks() {
  std::vector<const void*> out;
  std::lock_guard<std::mutex> lock(task_mutex_);
  for (const auto& entry : tasks_)
    if (!entry.second->done()) out.push_back(entry.first);
  return out;
}

int Client::cancel_task(const void* address) {
  std::lock_guard<std::mutex> lock(task_mutex_);
  auto it = tasks_.find(static_cast<const ClientTask*>(address));
  return it == tasks_.end() ? 0 : it->second->cancel();
}

void Client::release_connection() {
  if (forked_off()) return Abandon();
  if (!config.http_url.empty()) {
    http_close();
    // The pull thread may outlive this client: it must not reach it any more.
    std::shared_ptr<HttpContext> h;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      h.swap(http_);
    }
    if (h) h->detach_client();
  }
  boost::shared_ptr<PyClient> c;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    c.swap(conn_);
  }
  if (c) {
    c->detach();
    // What was queued before (answers to the server's requests) is still written, on the
    // connection's strand, within the drain's bound.
    zolclient::CloseDraining(c);
  }
  // Neither transport hands this client anything more: what it handed and is not served yet goes;
  // a handler running meanwhile goes on (its owner destroys the client once it ends).
  zolclient::ForgetHandlers(this);
}

boost::shared_ptr<PyClient> Client::connection() {
  if (forked_off()) return nullptr;
  std::lock_guard<std::mutex> lock(state_mutex_);
  return conn_;
}

// ---- login ----

void Client::SetLastError(int code, const std::string& message) {
  if (forked_off()) return;
  std::lock_guard<std::mutex> lock(state_mutex_);
  last_error_code_ = code;
  last_error_msg_ = message;
}

bool Client::Blocked(const std::string& address) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  for (const auto& b : blocked_ips_)
    if (b == address) return true;
  return false;
}

std::string Client::dns_resolve(const boost::shared_ptr<PyClient>&, const std::string& host) {
  error_code ec;
  boost::asio::ip::tcp::resolver resolver(IOS().ios);
  auto results = resolver.resolve(host, "", boost::asio::ip::tcp::resolver::address_configured, ec);
  if (ec || results.empty()) return std::string();
  return results.begin()->endpoint().address().to_string();
}

boost::shared_ptr<PyClient> Client::Connect(const VqClientConfig& cfg, uint64_t since, Failure* failure) {
  auto fresh = PyClient::create(this, IOS().ios, ClientHandler(), cfg);
  if (!fresh) {
    failure->code = -1;
    failure->text = zolclient::kRefusedAtExit;
    failure->interrupted = true;  // no other server is tried either
    return nullptr;
  }
  ResultFuture f = fresh->connect_use_future(fresh, boost::make_shared<ResultPromise>());
  // The attempt bounds itself; the margin covers a service that runs no thread.
  const Wait w = WaitFor(f, zolclient::ConnectTimeout() + std::chrono::seconds(1),
                         [this, since] { return LoggedOutSince(since); });
  if (w != Wait::kReady) {
    fresh->abort_attempt();
    if (w == Wait::kInterrupted) {
      failure->code = -1;
      failure->text = kLoginInterrupted;
      failure->interrupted = true;
    } else {
      failure->code = kTimedOut.value();
      failure->text = kTimedOut.message();
    }
    return nullptr;
  }
  Result r = f.get();
  if (r.error != 0) {
    failure->code = r.error;
    failure->text = Utf8(r.data.str());
    return nullptr;
  }
  return fresh;
}

boost::shared_ptr<PyClient> Client::Fallback(uint64_t since, Failure* failure) {
  const std::string failed = dns_resolve(nullptr, zolclient::DefaultServerHost());
  const std::vector<zolclient::FallbackServer> table = zolclient::FallbackServers();
  if (failed.empty() || table.empty()) return nullptr;
  for (const auto& server : table) {
    if (LoggedOutSince(since)) return nullptr;
    if (server.address == failed || Blocked(server.address)) continue;
    // A copy for this attempt: the client's own host stays the configured one.
    VqClientConfig cfg = config;
    cfg.host = server.host;
    Failure attempt;
    if (auto fresh = Connect(cfg, since, &attempt)) return fresh;
    *failure = attempt;
    if (attempt.interrupted) return nullptr;
  }
  return nullptr;
}

int Client::LoginFailed(uint64_t since, int code, const std::string& message) {
  if (LoggedOutSince(since))
    SetLastError(-1, kLoginCancelled);
  else
    SetLastError(code, message);
  return 0;
}

int Client::Login(const boost::shared_ptr<PyClient>& fresh, uint64_t since) {
  ResultFuture f = fresh->login_use_future();
  const Wait w = WaitFor(f, zolclient::ConnectTimeout(), [this, since] { return LoggedOutSince(since); });
  if (w != Wait::kReady) {
    fresh->close();
    if (w == Wait::kInterrupted) return LoginFailed(since, -1, kLoginInterrupted);
    return LoginFailed(since, kTimedOut.value(), "login error.");
  }
  return accept_login(fresh, f.get(), since);
}

int Client::accept_login(const boost::shared_ptr<PyClient>& fresh, const Result& r, uint64_t since) {
  if (r.error != 0) {
    fresh->close();
    return LoginFailed(since, r.error, "login error.");
  }
  int errorno = 0;
  char* errormsg = nullptr;
  char* usercfg = nullptr;
  std::string data = r.data.str();  // the decoder may write into it
  if (!c_zolDecodeProtocolLoginReturnEx(data.empty() ? nullptr : &data[0], int(data.size()), &errorno, &errormsg,
                                        &usercfg)) {
    fresh->close();
    return LoginFailed(since, -4, "can't decode login reply.");
  }
  const std::string message = errormsg ? Utf8(errormsg) : std::string();
  const std::string cfgText = usercfg ? Utf8(usercfg) : std::string();
  ZOL_Free(errormsg);
  ZOL_Free(usercfg);
  if (errorno != 0) {
    fresh->close();
    return LoginFailed(since, errorno, message);
  }
  boost::shared_ptr<PyClient> old;
  bool installed = false;
  {
    // Logged in and made current under the logout's lock: a logout either came before (the login
    // ends cancelled) or finds this connection and ends it.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!LoggedOutSince(since)) {
      fresh->set_logined(1);
      userConfig_ = cfgText;
      old = conn_;
      conn_ = fresh;
      installed = true;
    }
  }
  if (!installed) {
    fresh->detach();
    fresh->close();
    return LoginFailed(since, -1, kLoginCancelled);
  }
  fresh->remove(r.vid);
  if (old && old != fresh) old->detach();
  return 1;
}

boost::shared_ptr<PyClient> Client::new_connection() {
  return PyClient::create(this, IOS().ios, ClientHandler(), config);
}

bool Client::replace_connection(const boost::shared_ptr<PyClient>& fresh, uint64_t since,
                                boost::shared_ptr<PyClient>* replaced) {
  replaced->reset();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (LoggedOutSince(since)) return false;
    *replaced = conn_;
    conn_ = fresh;
  }
  if (*replaced == fresh) replaced->reset();
  return true;
}

int Client::CheckLogined(int reconnect, bool pauseAtExit) {
  const int logined = CheckLoginedNow(reconnect);
  // Refused, or cut by the exit: a reconnect loop waits rather than spins. Called without the GIL,
  // off every shared thread (an async login makes its connection elsewhere).
  if (!logined && pauseAtExit && zolclient::LoginsClosed() && !forked_off())
    std::this_thread::sleep_for(zolclient::kRefusedLoginPause);
  return logined;
}

int Client::CheckLoginedNow(int reconnect) {
  if (forked_off()) return 0;
  // A logout from here on ends this login, also while it waits for another thread's.
  const uint64_t since = logouts();
  if (LoggedInNow()) return 1;
  // The exit has begun: nothing of this login goes out, on either transport.
  if (zolclient::LoginsClosed()) {
    SetLastError(-1, zolclient::kRefusedAtExit);
    return 0;
  }
  // Another thread's login is bounded; waiting for it still ends on Ctrl-C. The step is timed on
  // the system clock: that form of timed lock is one ThreadSanitizer sees (the steady one is not),
  // and a clock that jumps only shortens or lengthens one step.
  std::unique_lock<std::timed_mutex> check(check_mutex_, std::defer_lock);
  while (!check.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(100)))
    if (WaitStepInterrupted()) return 0;
  if (LoggedOutSince(since)) return LoginFailed(since, -1, kLoginCancelled);
  if (!config.http_url.empty()) return HttpCheckLogined(since);
  if (auto c = connection()) {
    if (c->is_logined()) {
      if (!c->is_closed()) return 1;
      if (!reconnect) {
        SetLastError(-1, "disconnected.");
        return 0;
      }
    }
  }
  SetLastError(0, std::string());
  Failure failure;
  boost::shared_ptr<PyClient> fresh;
  if (Blocked(config.host)) {
    failure = {-1, "ip " + config.host + " blocked."};
  } else {
    bool anyBlocked;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      anyBlocked = !blocked_ips_.empty();
    }
    const std::string address = anyBlocked ? dns_resolve(nullptr, config.host) : std::string();
    if (!address.empty() && Blocked(address))
      failure = {-1, "ip " + address + " blocked."};
    else
      fresh = Connect(config, since, &failure);
  }
  if (!fresh && config.host == zolclient::DefaultServerHost() && config.port == 443 && config.proxy_host.empty() &&
      !LoggedOutSince(since) && !failure.interrupted)
    fresh = Fallback(since, &failure);
  if (!fresh) return LoginFailed(since, failure.code, failure.text);
  return Login(fresh, since);
}

int Client::logout() {
  if (forked_off()) {
    Abandon();
    return 0;
  }
  boost::shared_ptr<PyClient> c;
  {
    // Counted where a login decides: one in flight ends cancelled, or was in before and ends here.
    std::lock_guard<std::mutex> lock(state_mutex_);
    logouts_.fetch_add(1);
    c = conn_;
  }
  if (!config.http_url.empty()) {
    http_close();
    return 0;
  }
  if (c) c->set_logined(0);
  release_connection();
  return 0;
}

int Client::is_logined() { return LoggedInNow() ? 1 : 0; }

bool Client::LoggedInNow() {
  if (forked_off()) return false;
  if (!config.http_url.empty()) return gateway_logined();
  auto c = connection();
  return c && !c->is_closed() && c->is_logined();
}

bool Client::is_closed() {
  if (forked_off()) return true;
  if (!config.http_url.empty()) return !gateway_logined();
  auto c = connection();
  return c ? c->is_closed() : true;
}

std::pair<int, std::string> Client::last_error() {
  if (forked_off()) return {-1, zolclient::kForkedOff};
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (last_error_code_ == 0) return {0, std::string()};
  return {last_error_code_, last_error_msg_};
}

std::string Client::user_config() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return userConfig_;
}

std::vector<std::string> Client::server_list() { return zolclient::ServerList(user_config()); }

void Client::TEST_disconnect() {
  if (forked_off()) return;
  if (!config.http_url.empty()) http_close();
  if (auto c = connection()) c->close();
}

void Client::TEST_block_ip(const std::string& ip) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (ip.empty())
    blocked_ips_.clear();
  else
    blocked_ips_.push_back(ip);
}

// ---- transport switch ----

namespace {

ResultFuture LostAtOnce(int vid, ResultCallback cb) {
  Result r;
  r.vid = vid;
  r.error = kResultConnectionLost;
  ResultPromise p;
  ResultFuture f = p.get_future();
  p.set_value(r);
  if (cb) cb(nullptr, &r);
  return f;
}

}  // namespace

ResultFuture Client::send_zip_impl(int kind, const void* data, size_t size, const char* service, int* vid_out,
                                   ResultCallback cb) {
  if (!config.http_url.empty() && !forked_off())
    return http_send_zip(kind, data, size, service, vid_out, std::move(cb));
  if (auto c = connection()) return c->send_zip(kind, data, size, service, vid_out, std::move(cb));
  const int vid = VqClientConnection::next_vid();
  if (vid_out) *vid_out = vid;
  return LostAtOnce(vid, std::move(cb));
}

ResultFuture Client::send_impl(int kind, const void* data, size_t size, const char* service, int* vid_out,
                               ResultCallback cb) {
  if (!config.http_url.empty() && !forked_off())
    return http_send_zip(kind, data, size, service, vid_out, std::move(cb));
  if (auto c = connection()) return c->send(kind, data, size, service, vid_out, std::move(cb));
  const int vid = VqClientConnection::next_vid();
  if (vid_out) *vid_out = vid;
  return LostAtOnce(vid, std::move(cb));
}

void Client::remove_vid(int vid) {
  if (forked_off()) return;
  if (config.http_url.empty()) {
    if (auto c = connection()) c->remove(vid);
    return;
  }
  // Queued: the session's push thread sends it (see http_gateway.h).
  if (auto h = gateway()) h->Enqueue(HttpContext::Outgoing::kRemove, vid, zolproto::RemoveFrame(uint32_t(vid)));
}

int Client::cancel_vid(int vid) {
  if (forked_off()) return 0;
  if (config.http_url.empty()) {
    auto c = connection();
    return c ? c->cancel(vid) : 0;
  }
  // Nothing is sent for an id the gateway session no longer waits for, nor for one it never had;
  // the cancel frame, when one is due, is queued.
  auto h = gateway();
  return h && h->Cancel(vid) ? 1 : 0;
}

void Client::forget(int vid, const Result& reply) {
  if (Answered(reply)) remove_vid(vid);
}

void Client::give_up(int vid, ResultFuture& f) {
  if (cancel_vid(vid)) return;
  if (f.is_ready()) forget(vid, f.get());
}

OwedAnswer::~OwedAnswer() { Settle(nullptr); }

OwedAnswer& OwedAnswer::operator=(OwedAnswer&& other) noexcept {
  if (this != &other) {
    Settle(nullptr);
    connection_ = std::move(other.connection_);
    session_ = std::move(other.session_);
    building_ = std::move(other.building_);
  }
  return *this;
}

bool OwedAnswer::Settle(const std::string* frame, bool* counted) {
  if (!building_.held()) return false;
  bool sent = false;
  if (connection_) {
    if (frame)
      sent = connection_->send_owed(shared_const_buffer(*frame));
    else
      connection_->forgo_owed();
  } else if (session_) {
    if (frame)
      sent = session_->EnqueueOwed(*frame);
    else
      session_->ForgoOwed();
  }
  connection_.reset();
  session_.reset();
  // Counted out once it is where the end's wind-down (or the exit's wait) sees it.
  const bool cut = building_.release();
  if (counted) *counted = cut;
  return sent;
}

OwedAnswer Client::owe(const RequestOrigin& origin) {
  OwedAnswer owed;
  const bool tcp = config.http_url.empty();
  owed.building_ = zolclient::AnswerBeingBuilt(tcp ? zolclient::Peer::kTcp : zolclient::Peer::kGateway);
  // The exit has closed its count: nothing is owed any more.
  if (!owed.building_.held() || forked_off()) return owed;
  if (!tcp) {
    std::shared_ptr<HttpContext> s = origin.session.lock();
    if (s && s == gateway() && s->Owe()) owed.session_ = std::move(s);
  } else {
    boost::shared_ptr<PyClient> c = origin.connection.lock();
    if (c && c == connection() && c->owe_frame()) owed.connection_ = std::move(c);
  }
  return owed;
}

bool Client::answer(const RequestOrigin& origin, const std::string& frame, OwedAnswer& owed) {
  if (!owed.held()) return answer(origin, frame);
  const char* dropped = nullptr;
  bool counted = false;
  if (owed.connection_ || owed.session_) {
    const bool tcp = owed.connection_ != nullptr;
    if (owed.Settle(&frame, &counted)) return true;
    dropped = tcp ? "its connection closed while it was built, or the write queue is full"
                  : "its gateway session's wind-down ended while it was built, or its push queue is full";
  } else {
    // Owed to nobody since its handler returned: it goes as one never owed does, or is dropped.
    dropped = Offer(origin, frame);
    counted = owed.building_.release();
    if (!dropped) return true;
  }
  // The exit's line counted it, as still being built when the exit's waits were over.
  if (!counted) zolclient::TellAnswerDropped(config.user, frame, dropped);
  return false;
}

bool Client::answer(const RequestOrigin& origin, const std::string& frame) {
  const char* dropped = Offer(origin, frame);
  if (!dropped) return true;
  zolclient::TellAnswerDropped(config.user, frame, dropped);
  return false;
}

const char* Client::Offer(const RequestOrigin& origin, const std::string& frame) {
  if (forked_off()) return "its client was made before the process forked";
  if (!config.http_url.empty()) {
    std::shared_ptr<HttpContext> s = origin.session.lock();
    if (!s || s != gateway()) return "its gateway session is gone";
    if (!s->Enqueue(HttpContext::Outgoing::kAnswer, 0, frame)) return "the gateway session ended or its push queue is full";
    return nullptr;
  }
  boost::shared_ptr<PyClient> c = origin.connection.lock();
  if (!c || c->is_closed() || c != connection()) return "its connection is gone";
  if (!c->send_within_bound(shared_const_buffer(frame))) return "the write queue is full";
  return nullptr;
}
