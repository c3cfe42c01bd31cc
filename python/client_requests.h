#pragma once
// The request core of a Client as Python calls it: exec with its settings, admin, the
// background-run list and stop, and the default service. Waits and network calls run with the
// GIL released; Python objects are read and results decoded with it held.
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>

#include "client/client.h"
#include "client/reply_signal.h"
#include "python/client_binding.h"
#include "python/result_value.h"

// The documentation lines of the run settings that exec and call share.
#define PYZOL_SETTINGS_DOC                                                                                                                 \
  "    stock: 当前股票代码\n"                                                                                                        \
  "    cycle: 当前周期\n"                                                                                                              \
  "    time: 当前时间，可以是datetime、YYYYMMDD整数（例如20191001）或日期字符串（例如\"2019-10-01 14:03:01\"）\n" \
  "    rate: 复权方式\n"                                                                                                               \
  "    rateday: 复权基准日，取值同time，0表示最后一个交易日，-1表示上市日\n"                                      \
  "    nday: 设置nday\n"                                                                                                                 \
  "    precision: 浮点数精度\n"                                                                                                       \
  "    reportmode: 报告期数据规则\n"                                                                                                \
  "    emptymode: 空记录模式\n"                                                                                                       \
  "    viewpoint: 观察点，取值同time\n"

namespace pyzol {

namespace py = pybind11;

// Outcome codes of a request beside the server's own.
enum : int32_t {
  kNotLogin = -1,
  kRefused = -2,
  kTimeout = -3,
  kUndecodable = -4,
  kUnencodable = -5,
};

// The wait of every blocking request (GIL released): one wait of timeout ms, or 100 ms steps
// until the reply is there when timeout is 0. False when it did not come. With a signal that
// the request's callback notifies, the wait sleeps on it rather than on the future. In a child
// made by fork() during the wait (a signal handler forked) it ends at once: the parent's threads
// that would complete the request are not there.
bool WaitReply(ResultFuture& f, int timeout, ReplySignal* signal = nullptr);

struct ExecSettings {
  std::string service, stock, cycle, resultname;
  int timeout = 0, bgrun = 0, nday = 0;
  py::object time, rate, rateday, precision, reportmode, emptymode, viewpoint;
};

// One request between its builder and its waiter. The blocking forms keep it on the stack; the
// result belongs to the caller.
struct RequestContext {
  int vid = 0;
  int bgrun = 0;
  int timeout = 0;  // ms; 0 waits without limit
  int wait = 0;     // ms of the time-out left once the request is sent
  int refused = 0;  // 1: nothing was sent, the result says why
  ZOL_State* state = nullptr;
  VqResultValue* result = nullptr;
  ResultFuture future;
  Client* client = nullptr;  // whose transport carries the request
  // Set by the blocking forms: sent without a callback, the request notifies it.
  std::shared_ptr<ReplySignal> signal;
};

// Writes the request table (without the GIL) and sends it as a run (or background run) through
// the client's transport switch, to service or else the default service. When the table cannot
// be written, nothing is sent: refused is set and the result says why. Without a connection the
// request completes at once as a lost one (its callback runs on this thread). An empty callback
// with a signal in ctx sends the signal's callback. GIL held on entry.
void SendRequest(Client& client, RequestContext& ctx, TObject* request, const std::string& service,
                 const ResultCallback& callback);
// The blocking end of a sent request: the wait (GIL released), then remove and decode, or the
// time-out and its cancel. GIL held on entry.
void FinishBlocking(RequestContext& ctx);
// The execute request table of a GBK program text, made in state L and freed with the holder.
class RequestTable {
 public:
  RequestTable(ZOL_State* L, const std::string& program);
  ~RequestTable();
  RequestTable(const RequestTable&) = delete;
  RequestTable& operator=(const RequestTable&) = delete;
  TObject* get() const { return table_; }
  // The "sysparam" table, or null.
  TObject* sysparam() const;

 private:
  ZOL_State* L_;
  TObject* table_;
};

// The exec request's settings into its "sysparam" table; false, with the outcome in r, when
// the request is refused. GIL held.
bool FillExecRequest(ZOL_State* L, const RequestTable& request, const ExecSettings& s, VqResultValue& r);
// The reply into the result; takes the GIL for the envelope only.
void DecodeResult(int bgrun, VqResultValue& r, Result& reply);
// The text an admin reply carries.
std::string AdminAnswer(const Result& reply);

enum : int { kKindExec = 513, kKindBackground = 769, kKindAdmin = 772 };

// Builds and sends an exec request; the effect is in ctx.
void ExecImpl(Client& client, RequestContext& ctx, const std::string& code, const ExecSettings& s,
              const ResultCallback& callback);
// A blocking request: the login check, then build (which sends, or refuses and says why in the
// result), then the wait, remove and decode. GIL held on entry.
std::unique_ptr<VqResultValue> RunBlocking(Client& client, const std::function<void(RequestContext&)>& build);
std::unique_ptr<VqResultValue> Exec(Client& client, const std::string& code, const ExecSettings& s);
void SetOutcome(VqResultValue& r, int32_t code, const char* text);
std::string Admin(Client& client, const std::string& text);
py::list ListBgrun(Client& client);
int StopBgrun(Client& client, double handle);
std::string DefaultService(Client& client, py::handle service);

// Runs one exec form on the settings Python gave.
using ExecRunner = std::function<py::object(Client& client, const std::string& code, const ExecSettings& s)>;
// Registers an exec form (exec, async_exec): exec's parameters, defaults and documented
// parameter list, under its own name, result type and summary.
void DefExecForm(ClientClass& cls, const char* name, const char* result, const char* summary, ExecRunner run);

// exec, admin, list_bgrun, stop_bgrun and default_service on the Python class.
void BindClientRequests(ClientClass& cls);

}  // namespace pyzol
