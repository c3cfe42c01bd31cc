#include "python/async_requests.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "client/fork_child.h"
#include "client/io_service.h"
#include "client/exit_logins.h"
#include "python/awaitable.h"
#include "python/gil_release.h"
#include "python/signal_watch.h"
#include "python/text_convert.h"

namespace pyzol {

// ---- exec ----

// 1 once the cancel is on its way: it may complete the operation before we could look again.
int AsyncExec::cancel() {
  if (done()) return 0;
  PostCancel();
  return 1;
}

py::object AsyncExec::Take() {
  if (!result_) throw std::runtime_error("the result was already handed over");
  return py::cast(std::move(result_));
}

py::object AsyncExec::Deliver() {
  if (replied_) DecodeResult(bgrun_, *result_, reply_);
  Shape(*result_);
  return Take();
}

py::object AsyncExec::TimedOut() {
  CancelRequest();
  // The cancel completed the operation on this thread unless the reply had
  // already done so; either way the time-out is written last.
  if (done() && replied_) {
    try {
      DecodeResult(bgrun_, *result_, reply_);
    } catch (py::error_already_set&) {
      // A late reply that does not decode changes nothing: the request timed out.
    }
  }
  result_->error = kTimeout;
  result_->message = "timeout";
  return Take();
}

py::object AsyncExec::ForkedOff() {
  replied_ = false;
  SetOutcome(*result_, kNotLogin, zolclient::kForkedOff);
  return Deliver();
}

Awaitable* RunAsyncExec(Client& client, const boost::shared_ptr<AsyncExec>& op, const RequestStarter& start) {
  VqResultValue& r = op->result();
  if (!client.is_logined()) {
    SetOutcome(r, kNotLogin, "not login.");
    op->Finish();
    return StartAsync(op, 0);
  }
  RequestContext ctx;
  ctx.result = &r;
  start(ctx, op->ReplyCallback());
  op->set_bgrun(ctx.bgrun);
  if (ctx.refused) {
    op->Finish();
    return StartAsync(op, 0);
  }
  op->Sent(ctx.vid);
  // What the send left of the time-out.
  return StartAsync(op, ctx.wait);
}

// ---- admin ----

py::object AsyncAdmin::Deliver() {
  if (!replied_) return py::str("not login");
  return py::str(AdminAnswer(reply_));
}

// ---- login ----

namespace {

// Attempts given up whose steps have not run yet on an "io" thread, process-wide. Giving one up
// never waits for its steps; instead, while this many wind down, a new login waits to start, so
// a program that drops logins faster than an "io" thread winds them down cannot pile them up.
constexpr int kWindingDownMost = 64;

struct WindingDown {
  std::mutex mutex;  // also guards each login's attempt_, attempt_over_ and counted_
  int count = 0;
  std::deque<boost::weak_ptr<AsyncLogin>> waiting;  // logins to start, oldest first
  size_t sweep_at = 64;                             // waiting's size that sweeps out gone logins
};

// Never destroyed: "io" threads may use it during exit. In a forked child the parent's attempts
// never wind down (their "io" threads are not there): the child counts its own.
WindingDown& Winding() { return zolclient::PerProcess<WindingDown>(); }

}  // namespace

void AsyncLogin::SetResult(int logined) {
  logined_ = logined;
  // Refused, or cut by the exit: its await waits the blocking login's pause, without blocking the
  // loop, so a reconnect loop waits rather than spins.
  if (!logined && zolclient::LoginsClosed()) HoldOutcome(zolclient::kRefusedLoginPause);
  Finish();
}

void AsyncLogin::Begin() {
  ctrl_c_ = AsyncioCtrlCs();
  // The entry point holds the client: it is there.
  int logined = -1;
  WithClient([&](Client& c) {
    if (c.forked_off()) {
      logined = 0;  // its last_error says why
      return;
    }
    if (c.is_logined()) {
      logined = 1;
      return;
    }
    // The exit has begun: nothing of this login goes out, and the GIL is not let go (the
    // interpreter's exit may be under way).
    if (zolclient::LoginsClosed()) {
      c.set_last_error(-1, zolclient::kRefusedAtExit);
      logined = 0;
      return;
    }
    if (!c.config.http_url.empty()) {
      ReleasedGil nogil;
      logined = c.CheckLogined(1, false);
      return;
    }
    c.set_last_error(0, std::string());
    since_ = c.logouts();
    {
      WindingDown& w = Winding();
      std::lock_guard<std::mutex> lock(w.mutex);
      if (w.count >= kWindingDownMost) {
        if (w.waiting.size() >= w.sweep_at) {
          w.waiting.erase(std::remove_if(w.waiting.begin(), w.waiting.end(),
                                         [](const boost::weak_ptr<AsyncLogin>& p) {
                                           auto op = p.lock();
                                           return !op || op->done();
                                         }),
                          w.waiting.end());
          w.sweep_at = std::max<size_t>(64, 2 * w.waiting.size());
        }
        w.waiting.push_back(boost::static_pointer_cast<AsyncLogin>(shared_from_this()));
        return;
      }
    }
    StartAttempt(c);
  });
  if (logined >= 0) SetResult(logined);
}

void AsyncLogin::StartAttempt(Client& c) {
  boost::shared_ptr<PyClient> conn = c.new_connection();
  if (!conn) {
    // The process's exit has begun: no connection is made.
    c.set_last_error(-1, zolclient::kRefusedAtExit);
    SetResult(0);
    return;
  }
  {
    // A login given up meanwhile (its EndAttempt found no attempt) starts none.
    std::lock_guard<std::mutex> lock(Winding().mutex);
    if (done()) return;
    attempt_ = conn;
  }
  connect(conn, boost::static_pointer_cast<AsyncLogin>(shared_from_this()));
}

void AsyncLogin::Abandon() {
  const bool interrupted = AsyncioCtrlCs() > ctrl_c_;
  // Once finished the operation has left its client: the steps still to come find no client
  // and close their connection instead of installing it. So the last error is written while
  // the operation still holds its client, and only by the abandon that ends it.
  bool ended = false;
  WithClient([&](Client& c) {
    ended = Finish();
    if (ended && interrupted)
      c.set_last_error(-1, c.logouts() != since_ ? Client::kLoginCancelled : Client::kLoginInterrupted);
  });
  if (!ended && !Finish()) return;
  ReleasedGil nogil;
  EndAttempt();
}

// The client's destructor: a pending attempt would otherwise run on to its connect (or its
// reply) before it found the client gone.
void AsyncLogin::bye() {
  AsyncOp::bye();
  if (Finish()) EndAttempt();
}

// Never waits: the caller may be an event loop's thread or hold the GIL, and a name being
// resolved ends only when the resolver returns. The attempt counts as winding down until its
// outcome has run; one that has not started yet never will.
void AsyncLogin::EndAttempt() {
  boost::shared_ptr<PyClient> conn;
  {
    WindingDown& w = Winding();
    std::lock_guard<std::mutex> lock(w.mutex);
    conn = attempt_.lock();
    if (!conn) return;
    if (!attempt_over_ && !counted_) {
      counted_ = true;
      ++w.count;
    }
  }
  conn->abort_attempt();
}

// On an "io" thread, once per started attempt: a given-up attempt no longer counts, and the
// logins that waited for that start, as many as the bound lets through.
void AsyncLogin::AttemptOver() {
  std::vector<boost::shared_ptr<AsyncLogin>> start;
  {
    WindingDown& w = Winding();
    std::lock_guard<std::mutex> lock(w.mutex);
    attempt_over_ = true;
    if (!counted_) return;
    counted_ = false;
    --w.count;
    while (w.count + int(start.size()) < kWindingDownMost && !w.waiting.empty()) {
      auto op = w.waiting.front().lock();
      w.waiting.pop_front();
      if (op && !op->done()) start.push_back(std::move(op));
    }
  }
  for (auto& op : start) op->WithClient([&](Client& c) { op->StartAttempt(c); });
}

void AsyncLogin::handle_connect_error(const boost::system::error_code& ec, boost::shared_ptr<AsyncLogin>) {
  WithClient([&](Client& c) { c.set_last_error(ec ? ec.value() : -1, ec ? ec.message() : "connect error"); });
  SetResult(0);
  AttemptOver();
}

void AsyncLogin::handle_connected(boost::shared_ptr<PyClient> conn, boost::shared_ptr<AsyncLogin> self) {
  boost::shared_ptr<PyClient> replaced;
  bool made = false;
  const bool there = WithClient([&](Client& c) {
    made = c.replace_connection(conn, since_, &replaced);
    // A logout came since this login began: it ends cancelled, its connection unused.
    if (!made) c.set_last_error(-1, Client::kLoginCancelled);
  });
  if (!there || !made) {
    conn->detach();
    conn->close();
    SetResult(0);
    AttemptOver();
    return;
  }
  if (replaced) {
    replaced->detach();
    replaced->close();
  }
  // The reply callback runs under the connection's request-map lock: the
  // login's steps, which may close the connection, run posted.
  conn->login_op([self, conn](VqClientConnection*, Result* reply) {
    Result copy = *reply;
    boost::asio::post(IOS().ios, [self, conn, copy] { self->handle_login(conn, copy); });
  });
  conn->start();
  AttemptOver();
}

void AsyncLogin::handle_login(const boost::shared_ptr<PyClient>& conn, const Result& reply) {
  int ok = 0;
  if (!WithClient([&](Client& c) { ok = c.accept_login(conn, reply, since_); })) conn->close();
  SetResult(ok);
}

// ---- logout ----

void AsyncLogout::Begin() {
  {
    ReleasedGil nogil;
    WithClient([](Client& c) { c.logout(); });
  }
  Finish();
}

// ---- bindings ----

namespace {

Awaitable* AsyncExecEntry(Client& c, const std::string& code, const ExecSettings& s) {
  auto op = boost::make_shared<AsyncExec>(&c);
  return RunAsyncExec(
      c, op, [&](RequestContext& ctx, const ResultCallback& callback) { ExecImpl(c, ctx, code, s, callback); });
}

Awaitable* AsyncAdminEntry(Client& c, const std::string& text) {
  auto op = boost::make_shared<AsyncAdmin>(&c);
  if (!c.is_logined()) {
    op->Finish();
    return StartAsync(op, 0);
  }
  {
    ReleasedGil nogil;
    const std::string gbk = util::UTF8ToGBK(text);
    op->Send(c, false, kKindAdmin, gbk.c_str(), gbk.size() + 1, nullptr);
  }
  return StartAsync(op, 0);
}

py::list TaskList(Client& c) {
  py::list out;
  for (const void* address : c.unfinished_tasks()) out.append(py::capsule(address));
  return out;
}

// The address only serves as a key: a stale or foreign capsule finds nothing (None arrives as null).
int TaskCancel(Client& c, void* address) { return address ? c.cancel_task(address) : 0; }

}  // namespace

void BindAsyncRequests(ClientClass& cls) {
  DefExecForm(cls, "async_exec", "pyZOL.Awaitable", "异步执行任意代码，返回结果。",
              [](Client& c, const std::string& code, const ExecSettings& s) {
                return py::cast(AsyncExecEntry(c, code, s), py::return_value_policy::take_ownership);
              });
  cls.def("async_admin", &AsyncAdminEntry, "异步执行admin命令", py::return_value_policy::take_ownership);
  cls.def(
      "async_login",
      [](Client& c) {
        // A gateway login runs here: Ctrl-C ends it (the operation is then finished, with 0), also
        // the one asyncio.run turns into a cancel of the task that called this.
        SignalWatch watch(true);
        auto op = boost::make_shared<AsyncLogin>(&c);
        op->Attach();
        op->Begin();
        watch.Rethrow();
        return StartAsync(op, 0);
      },
      "异步登录，等待的结果为1表示登录成功，失败为0，原因由last_error()给出；"
      "放弃等待（取消、wait_for超时、close或丢弃）会关闭正在建立的连接\n\n"
      "HTTP网关客户端在调用async_login时就在当前线程完成登录（最长约30秒），"
      "返回的Awaitable已有结果，wait_for不能提前结束它",
      py::return_value_policy::take_ownership);
  cls.def(
      "async_logout",
      [](Client& c) {
        auto op = boost::make_shared<AsyncLogout>(&c);
        op->Begin();
        return StartAsync(op, 0);
      },
      "异步注销", py::return_value_policy::take_ownership);
  cls.def("task_list", &TaskList, "列出异步任务");
  cls.def("task_cancel", &TaskCancel, "取消异步任务");
}

}  // namespace pyzol
