#pragma once
// A client of one server: its settings, its current connection, its login
// outcome. Construction never connects; every blocking operation first makes
// sure of a logged-in connection (CheckLogined), which connects directly,
// through the proxy, or to the fallback servers in turn, and logs in.
//
// Threads: CheckLogined, login, logout and TEST_disconnect wait for the
// network and take connection locks, so Python callers release the GIL first.
// Concurrent checks on one client are serialised; the current connection is
// swapped under a lock of its own, so is_logined and is_closed never wait
// for a check. Sending, cancelling and removing never wait for the network: on
// TCP they queue a write, on a gateway a push for the session's own push thread
// (http_gateway.h), so a held gateway delays no caller past its time-out and
// no other client. The "io" threads every TCP client shares only read, cut frames
// and hand them on: a zlib reply is inflated and delivered on its connection's
// reply queue (PyClient), a server request is inflated and served on its
// client's own handler queue (handler_thread.h), so one client's handler or
// large reply never delays another's. Neither release_connection nor logout
// waits for a running handler or inflate: the handler may outlive the client's
// connection, and the owner that destroys the client hands that to the
// handler's thread while one runs (ForgetHandlers). Nor do they, or the
// destructor, wait for a peer, whatever it holds: a TCP connection writes what
// was queued before the end (the answers returned before it, those still being
// built once they are: OwedAnswer) on its strand,
// run by the "io" threads, and then closes, within its drain's bounds
// (tcp_drain.h); a
// gateway session is marked ended and what it still owes the gateway (the
// answers returned before, its end) is its own push thread's to finish within
// the session's bounds (http_gateway.h).
// Their only waits are for locks held across bounded work (a dispatch in
// progress), so they may run on an event loop's thread; the waiting requests
// end at once with the lost-connection error.
// The process's exit waits for both within one bound (process_exit.h), on
// either of its roads (the interpreter's exit hook, the C runtime's exit()):
// on the exiting thread without the GIL, it ends every TCP connection still
// open and every gateway session still begun (a client not logged out, or never
// destroyed) the same way, then waits for the ended sessions' pushes, the
// answers still being built (exit_ledger.h) and the draining TCP connections
// together until zolclient::kExitBound has passed, before the network service
// stops; what the bound cut is told in one line per transport. From its start,
// before it ends any connection, no login makes a connection or begins a session
// (it fails with "disconnected.", after a short pause: exit_logins.h), so nothing
// is owed on one the exit does not wait for; at the C runtime's exit
// a handler still running never comes back into the module (handler_thread.h):
// by construction, not by timing, each job parks at its next step into the
// module once the road has run, and what it may run until then reaches only
// what lives for the whole process (the logger and its sinks are never
// destroyed). Each answer whose handler returned before the exit closed its
// count is told once, in a line of its own or in the exit's (exit_ledger.h).
// Every thread the module starts ("io", handler, the gateway's transfers) blocks
// the signals sent to the whole process (runtime/base/own_threads.h), so a
// Ctrl-C reaches Python's main thread, which alone runs its handlers; while a
// handler thread runs a handler it takes the mask of the thread that made the
// handler's client (host_signals), so what the program blocks stays blocked
// there, and a process the handler starts takes that mask.
//
// A logout ends a login in flight (the blocking one, an async_login's, the one a
// request makes by itself), on either transport: each login notes how many
// logouts came before it, and one that finds a later logout ends with
// kLoginCancelled instead of logging in; whether it logs in or ends is decided
// under the lock the logout counts under, so a logout that returned is never
// undone. A login that fails ends the gateway session it began (its end goes
// as a logout's does), and one that gives its begin up before the gateway
// answered leaves the begin to its own thread, which ends the session it brings,
// so no begun session is left without its end.
//
// A client made before a fork() is unusable in the child (forked_off): its
// connection, gateway session and operations stay the parent's. There it is
// never logged in (so every request ends at once as one without a login, and a
// send with the lost-connection error), last_error says why, and dropping it or
// logging it out sends, shuts down, closes and waits for nothing: what it held
// is left to the parent, never destroyed. The child's copy of its TCP socket
// was closed at the fork itself (net/fork_sockets.h), so nothing of it closes a
// descriptor by number in the child, where the number may name a file of the
// child's own. It takes none of its own locks there, since a thread of the
// parent may have held one at the fork. A request it had in flight at the fork
// is not answered in the child: its wait there ends at once (the Python layer
// ends it with -1 and the text of last_error). The exit is the process's that
// began it: a child forked during its parent's exit (its wait included) begins
// none, and its own clients, handlers and exit work as any process's.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "client/client_connection.h"
#include "client/client_task.h"
#include "client/exit_ledger.h"
#include "client/fork_child.h"
#include "runtime/base/own_threads.h"

class Client;
class HttpContext;
class ZOL_Protocol;

// The connection a Client owns. Frames the server sends on its own (echo and
// client request) go to the layer that serves them, through sinks installed
// at start-up: response() hands each over as received, body still compressed,
// to the client's handler queue (handler_thread.h), which inflates and serves
// it on the client's handler thread; without a sink, or beyond the queue's
// bound, they are dropped with a log line.
//
// A zlib reply is not inflated on the reading thread: response() hands the
// whole frame to the connection's reply queue, served one at a time by the
// handler pool under an owner of its own (not the client's, so a blocked
// server-request handler never delays a reply), where it is inflated and
// delivered. While that queue holds anything, every later reply of the
// connection follows the same way, so each connection's replies arrive in
// order; so does the failure of its waiting requests when it breaks or closes
// (replies already received go first). The queue holds kHandlerQueueBytes of
// frames as received; a reply beyond it ends the connection with a log line
// (its waiting requests end as lost). Replies queued on a closed connection
// that nobody waits for are dropped uninflated.
class PyClient : public VqClientConnection {
 public:
  // Empty once the process's exit has begun: every login's connection is made here, and none is
  // then (exit_logins.h: the login fails with zolclient::kRefusedAtExit).
  static boost::shared_ptr<PyClient> create(Client* client, boost::asio::io_context& io, VqClientHandler& handler,
                                            const VqClientConfig& config);

  // Header-only frames (heartbeats, removes) never reach reply dispatch.
  bool preprocess_request() override;
  int response(Request& request) override;
  void handle_echo(ZOL_Protocol* p) override;
  void handle_client_request(ZOL_Protocol* p) override;

  // Cuts the link to the owning client: no dispatch reaches it afterwards.
  // Waits for a dispatch in progress, so the caller must not hold the GIL.
  void detach();

 private:
  PyClient(Client* client, boost::asio::io_context& io, VqClientHandler& handler, const VqClientConfig& config);
  // The conversion code of the frame in the read buffer.
  uint32_t HeldFrameProp();

  // Queues job behind the replies in the reply queue; with onlyBehind and nothing queued, nothing
  // is queued. false when nothing was.
  bool QueueReply(size_t bytes, std::function<void()> job, bool onlyBehind);
  // On the reply queue: inflates a taken reply and delivers it.
  void DeliverTaken(std::shared_ptr<unsigned char> frame, size_t size);
  // Fails every waiting request, behind the replies already queued.
  void fail_waiters() override;

  Client* client;  // under response_mutex
  boost::mutex response_mutex;
  std::mutex reply_mutex_;
  size_t replies_queued_ = 0;  // under reply_mutex_: reply-queue jobs not yet ended
  const char reply_queue_ = 0;  // its address names the reply queue in the handler pool
  const sigset_t host_signals_;  // its client's (without one, its maker's), for the reply queue's jobs
};

// The TCP connection or the gateway session a server request came on (the other one empty):
// its answer goes there or nowhere (Client::answer).
struct RequestOrigin {
  boost::weak_ptr<PyClient> connection;
  std::weak_ptr<HttpContext> session;
};

// The answer to a server request whose handler has returned, while it is being built (Client::owe):
// owed from then on as an answer already queued is, on the connection or gateway session its request
// came on, even when that one ends meanwhile; counted in the process's ledger (exit_ledger.h) until it
// is handed on (Client::answer) or, destroyed unused, given up. Empty when nothing is owed; held but
// owed to nobody when its connection or session was gone at its handler's return (counted all the
// same, so an exit that cuts it while it is built tells it).
class OwedAnswer {
 public:
  OwedAnswer() = default;
  OwedAnswer(OwedAnswer&&) = default;
  // What this one held is given up first.
  OwedAnswer& operator=(OwedAnswer&& other) noexcept;
  OwedAnswer(const OwedAnswer&) = delete;
  OwedAnswer& operator=(const OwedAnswer&) = delete;
  ~OwedAnswer();
  bool held() const { return building_.held(); }

 private:
  friend class Client;
  // Ends what it holds: true when the frame went to its connection or session; *counted, whether
  // the exit's line counted it (then nothing else tells it).
  bool Settle(const std::string* frame, bool* counted = nullptr);
  boost::shared_ptr<PyClient> connection_;
  std::shared_ptr<HttpContext> session_;
  zolclient::AnswerBeingBuilt building_;
};

using ServerRequestSink = void (*)(Client& client, ZOL_Protocol* frame, const RequestOrigin& origin);
void SetServerRequestSinks(ServerRequestSink echo, ServerRequestSink clientRequest);
// Hands an echo or a client request that came from origin to its sink (either transport).
void ServeServerRequest(Client& client, ZOL_Protocol* frame, const RequestOrigin& origin);

// The one handler every client connection delivers to.
VqClientHandler& ClientHandler();

class Client {
 public:
  Client(const std::string& user, const std::string& password, const std::string& host, int port);
  Client(const std::string& user, const std::string& password, const std::string& host, int port,
         const std::string& proxy_host, int proxy_port);
  Client(const std::string& user, const std::string& password, const std::string& host, int port,
         const std::string& proxy_host, int proxy_port, const std::string& proxy_user,
         const std::string& proxy_password);
  // An HTTP gateway: url may be "name+https://..." to name the remote.
  Client(const std::string& url, const std::string& user, const std::string& password, const std::string& proxy_host,
         int proxy_port, const std::string& proxy_user, const std::string& proxy_password);
  // Every setting from an INI file; throws std::runtime_error "can't found {}!"
  // or "parse {} error:{}".
  explicit Client(const std::string& ini);
  // Says bye to the running operations, then closes the connection
  // (release_connection). Python owners call bye_tasks and
  // release_connection with the GIL released first: both may wait for work in
  // progress that may itself wait for the GIL.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // 1 with a logged-in connection (connecting and logging in when needed and
  // reconnect allows), else 0 with the failure in last_error. Every wait in
  // it is bounded (the login's limit) and ends on the caller's wish
  // (wait_step.h), also the wait for another thread's login. Once the process's exit has begun
  // it sends nothing and fails with zolclient::kRefusedAtExit; a login failing then returns after
  // zolclient::kRefusedLoginPause, unless pauseAtExit is false (the awaited login, whose await
  // holds its outcome that long instead: exit_logins.h).
  int CheckLogined(int reconnect, bool pauseAtExit = true);
  // last_error's text for a login a logout ended (its code is -1).
  static constexpr const char* kLoginCancelled = "login cancelled by logout.";
  // last_error's text for a login the caller's wish ended (Ctrl-C; wait_step.h); its code is -1.
  static constexpr const char* kLoginInterrupted = "login interrupted.";
  // How many logouts this client has had: a login started before a later one ends cancelled.
  uint64_t logouts() const { return logouts_.load(); }
  int login() { return CheckLogined(1); }
  int logout();
  int is_logined();
  bool is_closed();
  // [code, message]; [0, ""] whenever the code is 0.
  std::pair<int, std::string> last_error();
  // The pieces of every "EventList=" line of the user configuration.
  std::vector<std::string> server_list();
  void TEST_disconnect();
  // A non-empty address is refused at login; an empty text lifts every block.
  void TEST_block_ip(const std::string& ip);
  // The first address of the configured host as text, or empty.
  std::string dns_resolve(const boost::shared_ptr<PyClient>& conn, const std::string& host);

  // Made before the fork() that made this process (see above).
  bool forked_off() const;
  // The signal mask of the thread that made the client, as it was then: its handlers run with it.
  const sigset_t& host_signals() const { return host_signals_; }

  // Whether this thread is inside the service of one of this client's server
  // requests (a handler running on the handler thread).
  bool serving_on_this_thread() const;
  // When it is, action runs once that service ends (the request answered, the
  // handler's job not yet over), replacing any earlier one; false otherwise.
  bool after_serving(std::function<void()> action);

  // Cuts the current connection's link to this client and closes it, and
  // drops its server requests not served yet, without waiting for one being
  // served on another thread; once done, destroying the client touches no
  // connection (yet a running handler may still use the client).
  void release_connection();
  // The current connection (may be empty or closed).
  boost::shared_ptr<PyClient> connection();

  // Queues the answer to a server request on the connection or gateway session the request came
  // on, within that transport's bound (the TCP write queue's, whatever the answer's size; the
  // gateway push queue's). Dropped with a log line, false, when that connection is closed or no
  // longer the client's, that session ended or was replaced (a later one may use the request's
  // id for a request of its own), or the bound refuses it (a server request may go unanswered).
  bool answer(const RequestOrigin& origin, const std::string& frame);
  // An answer whose handler has just returned, before it is built: from now on it is owed as if
  // it were queued (OwedAnswer). Owed to nobody when the request's connection or session is
  // closed, ended or no longer the client's: then answer() drops it as above. Empty once the
  // process's exit has closed its count (exit_ledger.h): the handler is then abandoned, its
  // request unanswered. Never waits for the network.
  OwedAnswer owe(const RequestOrigin& origin);
  // The owed answer, built: queued on its connection or session (a draining connection or an
  // ended session still winding down takes it), within that transport's bound; dropped, false,
  // when that one was closed meanwhile, its wind-down is over, or the bound refuses it, or when
  // it was owed to nobody: with a log line, unless the exit's line counted it. An empty owed
  // answers as answer() above.
  bool answer(const RequestOrigin& origin, const std::string& frame, OwedAnswer& owed);
  // The transport switch of every request: the TCP connection, or the HTTP
  // gateway when the client has a gateway URL (where the service field stays
  // empty and every body may be compressed). Without a connection the request
  // fails at once as a lost one. Called without the GIL: a callback may take it.
  ResultFuture send_zip_impl(int kind, const void* data, size_t size, const char* service, int* vid_out,
                             ResultCallback cb);
  ResultFuture send_impl(int kind, const void* data, size_t size, const char* service, int* vid_out, ResultCallback cb);
  // The server may forget vid.
  void remove_vid(int vid);
  // Gives up on a waiting vid and tells the server; 0 when nothing waited.
  int cancel_vid(int vid);
  // Tells the server it may forget vid when it answered it: one lost with its connection or
  // session, or cancelled, left nothing there.
  void forget(int vid, const Result& reply);
  // Gives up on a request whose time ran out, f being its future: it is cancelled where the
  // client's connection still waits for it; when its reply won the race it is forgotten; a
  // request that waits on a connection that is no longer the client's gets nothing, since the
  // client's connection never carried its id.
  void give_up(int vid, ResultFuture& f);

  // The gateway transport. HttpCheckLogined begins a session and logs in
  // when none is usable (a logout after the since-th ends it cancelled), and
  // ends every session it began and did not log in on; http_send_zip throws
  // std::runtime_error "http not support!" without a session, and otherwise
  // queues the push (http_gateway.h); http_close ends the session: its waiting
  // requests fail at once with the lost-connection error, as on TCP, and its
  // pull thread pulls no more.
  int HttpCheckLogined(uint64_t since);
  ResultFuture http_send_zip(int kind, const void* data, size_t size, const char* service, int* vid_out,
                             ResultCallback cb);
  void http_close();

  // UTF-8 "usercfg" text of the last successful login.
  std::string user_config();

  // The asynchronous login's steps, since being logouts() when it began: a fresh connection for
  // this client; the connection made current (*replaced the one it replaces, or empty), false
  // and nothing replaced when a logout came since (the login ends cancelled); a login reply
  // accepted or refused exactly as the blocking login does, a logout since refusing it too. The
  // fresh connection is empty once the process's exit has begun (PyClient::create).
  boost::shared_ptr<PyClient> new_connection();
  bool replace_connection(const boost::shared_ptr<PyClient>& fresh, uint64_t since,
                          boost::shared_ptr<PyClient>* replaced);
  int accept_login(const boost::shared_ptr<PyClient>& fresh, const Result& reply, uint64_t since);
  void set_last_error(int code, const std::string& message) { SetLastError(code, message); }

  // Task table of running asynchronous operations, keyed by address. Lock
  // order: the GIL (when held) before the table's lock; nothing is called
  // under it but ClientTask::cancel.
  void add_task(const boost::shared_ptr<ClientTask>& task);
  void remove_task(const ClientTask* task);
  // Takes every operation out of the table and tells it the client goes;
  // waits for an operation that is using the client at that moment.
  void bye_tasks();
  // Addresses of the operations not done yet.
  std::vector<const void*> unfinished_tasks();
  // cancel() of the operation at that address, or 0 when the table has none.
  int cancel_task(const void* address);

  VqClientConfig config;
  std::string service;  // GBK; default service of requests, read and written with the GIL held

 private:
  // CheckLogined without the pause of a login failing during the exit.
  int CheckLoginedNow(int reconnect);
  struct Failure {
    int code = 0;
    std::string text;
    bool interrupted = false;  // the caller's wish ended it: no other server is tried
  };
  void Start();
  // A forked-off client's transport and operations are left as they are (never destroyed).
  void Abandon();
  void SetLastError(int code, const std::string& message);
  // Queues an answer as answer() does: null, or why it was dropped (told by the caller).
  const char* Offer(const RequestOrigin& origin, const std::string& frame);
  // A logged-in connection or gateway session is there right now.
  bool LoggedInNow();
  bool Blocked(const std::string& address);
  // A connected connection for cfg, or empty with the failure (also once a logout came since).
  boost::shared_ptr<PyClient> Connect(const VqClientConfig& cfg, uint64_t since, Failure* failure);
  boost::shared_ptr<PyClient> Fallback(uint64_t since, Failure* failure);
  int Login(const boost::shared_ptr<PyClient>& fresh, uint64_t since);
  bool LoggedOutSince(uint64_t since) const { return logouts_.load() != since; }
  // Records why a login ends: cancelled when a logout came since, else code and message; 0.
  int LoginFailed(uint64_t since, int code, const std::string& message);
  std::shared_ptr<HttpContext> gateway();
  bool gateway_logined();

  const uint64_t born_ = zolclient::ForkGeneration();  // the fork generation it was made in
  const sigset_t host_signals_ = zol::HostSignalMask();
  std::timed_mutex check_mutex_;  // one CheckLogined at a time
  std::mutex state_mutex_;  // conn_, blocked_ips, last error, userConfig
  boost::shared_ptr<PyClient> conn_;
  std::string userConfig_;
  std::vector<std::string> blocked_ips_;
  std::shared_ptr<HttpContext> http_;  // under state_mutex_
  std::string token_;                  // under state_mutex_
  std::atomic<int> http_logined_{0};
  std::atomic<uint64_t> logouts_{0};  // changed under state_mutex_
  int last_error_code_ = 0;
  std::string last_error_msg_;
  std::mutex task_mutex_;
  std::unordered_map<const ClientTask*, boost::shared_ptr<ClientTask>> tasks_;
};
