#pragma once
// The asynchronous forms of the Client's requests: exec (and the call and
// query forms built on it), admin, login and logout, and the task table's
// Python face. Entry points never wait for the network: a client without a
// logged-in connection gets its answer at once.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/streambuf.hpp>
#include <boost/weak_ptr.hpp>

#include "client/connector.h"
#include "python/async_op.h"
#include "python/client_binding.h"
#include "python/client_requests.h"
#include "python/result_value.h"

namespace pyzol {

// exec, call and query: one VqResultValue, filled by the builder when it
// refuses and by the reply otherwise, handed to Python when awaited.
class AsyncExec : public AsyncOp {
 public:
  explicit AsyncExec(Client* client) : AsyncOp(client), result_(new VqResultValue) {}
  VqResultValue& result() { return *result_; }
  void set_bgrun(int bgrun) { bgrun_ = bgrun; }
  int cancel() override;
  py::object Deliver() override;
  // Cancels the request, then answers -3 "timeout" (status 2 when the cancel found it waiting).
  py::object TimedOut() override;
  // The cancel of task_cancel, run at once.
  void Abandon() override { CancelRequest(); }
  // -1 with the text of the client's last_error() in the child.
  py::object ForkedOff() override;

 protected:
  // The decoded result before it goes to Python (queries shape it as a DataFrame).
  virtual void Shape(VqResultValue&) {}

 private:
  py::object Take();
  int bgrun_ = 0;
  std::unique_ptr<VqResultValue> result_;
};

// Builds and sends one exec-like request with the given reply callback (ExecImpl, CallImpl).
using RequestStarter = std::function<void(RequestContext& ctx, const ResultCallback& callback)>;

// The common road of exec, call and query: not logged in gives -1 "not login."
// at once; otherwise start the request (GIL held; its Python errors propagate
// before anything is sent), and wrap the operation with the request's time-out.
Awaitable* RunAsyncExec(Client& client, const boost::shared_ptr<AsyncExec>& op, const RequestStarter& start);

class AsyncAdmin : public AsyncOp {
 public:
  using AsyncOp::AsyncOp;
  py::object Deliver() override;
  // A cancelled await gives the request up, with its cancel frame, as exec's does.
  void Abandon() override { CancelRequest(); }
  // The text of the client's last_error() in the child.
  py::object ForkedOff() override { return py::str(zolclient::kForkedOff); }
};

class AsyncLogin : public AsyncOp, public AsyncConnector<PyClient, AsyncLogin> {
 public:
  using AsyncOp::AsyncOp;
  // Checks the client's connection and starts a connect when it has none
  // logged in (GIL held; released for the gateway's blocking check). While
  // too many given-up attempts of the process still wind down, the connect
  // starts once one of them has.
  void Begin();
  void handle_connect_error(const boost::system::error_code& ec, boost::shared_ptr<AsyncLogin> self);
  void handle_connected(boost::shared_ptr<PyClient> conn, boost::shared_ptr<AsyncLogin> self);
  void handle_login(const boost::shared_ptr<PyClient>& conn, const Result& reply);
  py::object Deliver() override { return py::int_(logined_); }
  // The await was cancelled: the operation ends now (leaving the task table) and the attempt's
  // connection is closed, so a late login reply logs nothing in. When Ctrl-C under asyncio.run
  // cancelled it (the run counted one since the login began), the last error says the login was
  // interrupted, as a blocking login's does.
  void Abandon() override;
  // A login nobody awaits any more, or whose client goes, ends the same way: nothing of the
  // attempt (its socket, its buffers, a connect or reply still to come) outlives it.
  void Dropped() override { Abandon(); }
  void bye() override;

 private:
  void SetResult(int logined);
  // Opens a fresh connection for the client and starts connecting it.
  void StartAttempt(Client& c);
  // Aborts the attempt without waiting for its steps to run.
  void EndAttempt();
  // The attempt's outcome has run (on an "io" thread).
  void AttemptOver();
  int logined_ = 0;
  // The client's logouts() when the login began: a later logout ends it cancelled.
  uint64_t since_ = 0;
  // The running asyncio.run's count of Ctrl-Cs when the login began.
  int ctrl_c_ = 0;
  // Under the process's lock of logins winding down. The connection being opened, set before
  // any network step can run; whether its outcome has run; whether it counts as winding down.
  boost::weak_ptr<PyClient> attempt_;
  bool attempt_over_ = false;
  bool counted_ = false;
};

class AsyncLogout : public AsyncOp {
 public:
  using AsyncOp::AsyncOp;
  // Logs out on the loop's thread: the logout only starts there, waiting for no peer; what the
  // ended session still owes the peer is finished on the session's own thread (client.h).
  void Begin();
  py::object Deliver() override { return py::int_(0); }
};

// async_exec, async_admin, async_login, async_logout, task_list, task_cancel.
void BindAsyncRequests(ClientClass& cls);

}  // namespace pyzol
