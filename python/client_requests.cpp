/*
 * Sends the client's requests and waits for their replies: program execution, admin commands, and
 * listing and stopping background runs. RunBlocking checks the login, lets a builder fill a
 * RequestContext and send it through SendRequest, and FinishBlocking then waits and decodes. The
 * GIL is released for sending and waiting and held wherever Python objects are touched. A
 * SignalWatch opened before the wait lets a Python signal handler end it, and its Rethrow, called
 * once the GIL is back, raises what the handler raised.
 */
#include "python/client_requests.h"

#include <pybind11/chrono.h>

#include <boost/chrono.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "client/fork_child.h"
#include "client/wait_step.h"
#include "protocol/codec.h"
#include "python/dates.h"
#include "python/gil_release.h"
#include "python/signal_watch.h"
#include "python/text_convert.h"
#include "python/value_bridge.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"

namespace pyzol {

namespace {

enum : int { kKindListBackground = 770, kKindStopBackground = 771 };

}  // namespace

// The wait of every blocking request, in 100 ms steps: up to timeout ms when one is given (a
// negative one waits no time), else until the reply is there. Each step may end the wait at the
// caller's wish (a signal handler raised), as the time-out would. False when the reply did not come.
bool WaitReply(ResultFuture& f, int timeout, ReplySignal* signal) {
  // The time-out passed in is what the send has left over. Even with none left, a reply that has
  // already arrived is still accepted.
  if (timeout < 0) return f.is_ready();
  // The future is ready before the callback notifies: a signal that missed the limit by a hair
  // still finds the reply.
  auto wait = [&](boost::chrono::milliseconds ms) {
    // With a signal the thread sleeps until the callback wakes it, without one it sleeps on the
    // future itself. The signal counts in std::chrono and the future in boost::chrono, hence the
    // conversion.
    if (signal) return signal->wait_for(std::chrono::milliseconds(ms.count())) || f.is_ready();
    return f.wait_for(ms) == boost::future_status::ready;
  };
  // For a timeout of 0 this moment is already past, which is why each use below first tests
  // timeout != 0.
  const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(timeout);
  const uint64_t generation = zolclient::ForkGeneration();
  for (;;) {
    // Forked meanwhile (a signal handler of the wait called os.fork()): in the child, nothing
    // completes the parent's request.
    if (zolclient::ForkGeneration() != generation) return f.is_ready();
    // A timeout of 250 is waited as about 100, 100 and 50 ms. The last step is cut to what is
    // left, and if the deadline has slipped by in the meantime the negative rest becomes 0, a mere
    // check.
    auto step = boost::chrono::milliseconds(100);
    if (timeout != 0) {
      const auto left = boost::chrono::duration_cast<boost::chrono::milliseconds>(deadline - boost::chrono::steady_clock::now());
      if (left < step) step = left;
      if (step.count() < 0) step = boost::chrono::milliseconds(0);
    }
    // Tested before the deadline, so a reply that arrives during the last step still wins over the
    // time-out.
    if (wait(step)) return true;
    if (timeout != 0 && boost::chrono::steady_clock::now() >= deadline) return f.is_ready();
    // Looked at once per step, so a raised signal ends the wait within roughly 100 ms, even when
    // no time-out was given.
    if (SignalWatch::Interrupted()) return f.is_ready();
  }
}

namespace {

// A stream made from a request table, released at scope end.
struct StreamHolder {
  TStream* s = nullptr;
  ~StreamHolder() {
    if (s) ZOL_DelStrm(s);
  }
};

// The settings Python gave, into the request's "sysparam" in their fixed order.
bool AddSettings(ZOL_State* L, TObject* sysparam, const ExecSettings& s, VqResultValue& r) {
  auto real = [&](const char* key, double v) { ZOL_SetReal(L, ZOL_HashSetItemSZString(L, sysparam, key), v); };
  auto integer = [&](const char* key, int v) { ZOL_SetInt(L, ZOL_HashSetItemSZString(L, sysparam, key), v); };
  // Python text arrives as UTF-8 and is stored as GBK, with its length given explicitly.
  auto text = [&](const char* key, const std::string& utf8) {
    std::string gbk = util::UTF8ToGBK(utf8);
    ZOL_SetStringEx(L, ZOL_HashSetItemSZString(L, sysparam, key), gbk.data(), gbk.size());
  };
  // Both an empty object and None mean "not given"; the bindings use None as the default of these
  // settings.
  auto given = [](const py::object& o) { return o && !o.is_none(); };
  if (!s.stock.empty()) text("StockID", s.stock);
  if (!s.cycle.empty()) text("Cycle", s.cycle);
  if (given(s.time)) real("CurrentDate", util::parse_time(s.time));
  if (given(s.rate)) integer("bRate", s.rate.cast<int>());
  if (given(s.rateday)) real("RateDay", util::ParseTimeAsDouble(s.rateday));
  // Here 0 means "not given", so exec cannot send a day count of 0. The call form decides by
  // whether the keyword is present and does send it.
  if (s.nday != 0) integer("nDay", s.nday);
  if (given(s.precision)) integer("Precision", s.precision.cast<int>());
  if (given(s.reportmode)) integer("ReportMode", s.reportmode.cast<int>());
  if (given(s.emptymode)) integer("EmptyMode", s.emptymode.cast<int>());
  if (given(s.viewpoint)) real("viewpoint", util::ParseTimeAsDouble(s.viewpoint));
  // A background run needs a name to file its result under, and exec has no function name to fall
  // back on. The refusal goes into r, and the false return keeps the request from being sent.
  if (s.bgrun != 0) {
    if (s.resultname.empty()) {
      SetOutcome(r, kRefused, "resultname is empty");
      return false;
    }
    text("ResultName", s.resultname);
  }
  return true;
}

}  // namespace

// Fills r from a reply that comes in one of two forms: a foreground run brings the value itself, a
// background run only an error code and a message. The caller may have released the GIL; it is
// taken here just for the step that needs it.
void DecodeResult(int bgrun, VqResultValue& r, Result& reply) {
  if (Undecodable(reply)) {
    SetOutcome(r, kUndecodable, "can't decode value");
    return;
  }
  if (bgrun == 0) {
    r.error = reply.error;
    r.status = reply.status;
    if (!reply.data.empty()) {
      StayOutAfterExit();
      // FinishBlocking calls this with the GIL released, so it has to be taken back before the
      // reply becomes part of a Python-visible value. The reply's bytes are moved out and must not
      // be read afterwards.
      py::gil_scoped_acquire gil;
      if (!r.SetReply(std::move(reply.data))) CheckResultToException(false);
    } else if (r.error != 0) {
      // An error without any body has no text of its own, so the result gets this one. Without an
      // error, an empty body just leaves the message as it is.
      r.message = "network interruption";
    }
    return;
  }
  int err = 0;
  char* msg = nullptr;
  std::string data = reply.data.str();  // the decoder may write into it
  // An empty reply is passed as null with length 0. The message is freed on both outcomes, because
  // the decoder may have set it before it failed.
  if (!c_zolDecodeProtocolReturnError(data.empty() ? nullptr : &data[0], static_cast<int>(data.size()), &err, &msg)) {
    ZOL_Free(msg);
    SetOutcome(r, kUndecodable, "can't decode value");
    return;
  }
  r.error = err;
  // The text is copied into the result before the next line frees the original.
  if (msg) r.message = msg;
  ZOL_Free(msg);
}

std::string AdminAnswer(const Result& reply) {
  // A lost connection brings no text: say so rather than answer as an empty reply would.
  if (reply.error != 0 && reply.data.empty()) return "network interruption";
  // Nor does a reply whose body did not decode: its bytes are no text.
  if (Undecodable(reply)) return "can't decode value";
  // The reply text ends at its terminator, or with the reply.
  std::string answer(reply.data.data(), strnlen(reply.data.data(), reply.data.size()));
  // The server's text is GBK. Cut at the first zero byte, a reply of "ok", a zero and further
  // bytes comes out as "ok".
  return util::to_utf8(answer);
}

// Fails in two ways: a table without a "sysparam" entry throws, while a setting that is refused
// returns false with the reason already in r.
bool FillExecRequest(ZOL_State* L, const RequestTable& request, const ExecSettings& s, VqResultValue& r) {
  TObject* sysparam = request.sysparam();
  if (!sysparam) throw std::runtime_error("Unable encode to stream!");
  return AddSettings(L, sysparam, s, r);
}

// Sets only code and message; the status field keeps its value.
void SetOutcome(VqResultValue& r, int32_t code, const char* text) {
  r.error = code;
  r.message = text;
}

// The program goes in as a C string, so it ends at its first zero byte. When no table comes back
// the constructor throws, the destructor does not run, and there is nothing to free.
RequestTable::RequestTable(ZOL_State* L, const std::string& program)
    : L_(L), table_(c_zolCreateExecuteFuncObjEx(L, program.c_str())) {
  if (!table_) throw std::runtime_error("Unable encode to stream!");
}

// The table belongs to this object. Pointers from get() and sysparam() lead into it and must not
// be used after it is gone.
RequestTable::~RequestTable() { ZOL_FreeObj(L_, table_); }

TObject* RequestTable::sysparam() const { return ZOL_HashGetItemSZString(L_, table_, "sysparam"); }

void SendRequest(Client& client, RequestContext& ctx, TObject* request, const std::string& service,
                 const ResultCallback& callback) {
  // default_service changes the client's service with the GIL held: it is read before the GIL goes.
  std::string target = util::UTF8ToGBK(service);
  // An empty service means the client's default, which is stored as GBK already and needs no
  // conversion. If that is empty too, the send gets a null service name.
  if (target.empty()) target = client.service;
  // Declared ahead of nogil on purpose of order: at scope end the GIL is taken back first and the
  // stream is released after that.
  StreamHolder stream;
  ReleasedGil nogil;
  stream.s = ZOL_ObjToStrm(ctx.state, request, 0, -1);
  if (!stream.s) {
    SetOutcome(*ctx.result, kUnencodable, "Unable encode to stream!");
    // Marks that nothing was sent, so that a blocking caller does not go on to wait for a reply.
    ctx.refused = 1;
    return;
  }
  const char* serviceName = target.empty() ? nullptr : target.c_str();
  const int kind = ctx.bgrun ? kKindBackground : kKindExec;
  // FinishBlocking receives only the context and finds the client through it.
  ctx.client = &client;
  // The time-out counts from the request's start: a send that blocks spends it.
  SendDeadline limit(ctx.timeout);
  // A blocking caller passes no callback, so the one that wakes its signal is installed. An
  // asynchronous caller brings its own callback, which is then passed on unchanged.
  if (!callback && ctx.signal)
    ctx.future = client.send_zip_impl(kind, stream.s->data, stream.s->size, serviceName, &ctx.vid,
                                      ReplySignal::Callback(ctx.signal));
  else
    ctx.future = client.send_zip_impl(kind, stream.s->data, stream.s->size, serviceName, &ctx.vid, callback);
  // What remains for the wait: with a time-out of 3000 ms and a send that took 400 ms, about 2600
  // ms are left.
  ctx.wait = limit.left_ms();
}

void FinishBlocking(RequestContext& ctx) {
  ReleasedGil nogil;
  if (!WaitReply(ctx.future, ctx.wait, ctx.signal.get())) {
    // Checked before the time-out: in a forked child the request belongs to the parent, so it is
    // reported as a lost login and not given up here.
    if (ctx.client->forked_off()) return SetOutcome(*ctx.result, kNotLogin, zolclient::kForkedOff);
    SetOutcome(*ctx.result, kTimeout, "timeout.");
    // A wait ended by a signal comes here too. Its "timeout." is not seen by the caller, because
    // Rethrow in RunBlocking raises instead of returning the result.
    ctx.client->give_up(ctx.vid, ctx.future);
    return;
  }
  Result reply = ctx.future.get();
  // Has to come before DecodeResult, which may move the data out of the reply.
  ctx.client->forget(ctx.vid, reply);
  DecodeResult(ctx.bgrun, *ctx.result, reply);
}

void ExecImpl(Client& client, RequestContext& ctx, const std::string& code, const ExecSettings& s,
              const ResultCallback& callback) {
  ctx.timeout = s.timeout;
  ctx.bgrun = s.bgrun;
  ctx.state = ZOL_GetGlobalL();
  RequestTable request(ctx.state, util::UTF8ToGBK(code));
  // A refusal has already put its code and message into the result; the flag only stops the wait.
  if (!FillExecRequest(ctx.state, request, s, *ctx.result)) {
    ctx.refused = 1;
    return;
  }
  SendRequest(client, ctx, request.get(), s.service, callback);
}

// The frame shared by the blocking calls. build runs with the GIL held, since it converts Python
// objects, and either sends the request or marks the context as refused.
std::unique_ptr<VqResultValue> RunBlocking(Client& client, const std::function<void(RequestContext&)>& build) {
  // Created before the login check, so that a signal arriving during that check is caught as well
  // and not just one during the wait.
  SignalWatch watch;
  auto r = std::make_unique<VqResultValue>();
  {
    ReleasedGil nogil;
    if (!client.CheckLogined(1)) SetOutcome(*r, kNotLogin, "not login.");
  }
  if (r->error == kNotLogin) {
    // The GIL is back at this point. An exception raised by a signal handler takes precedence over
    // the "not login." answer.
    watch.Rethrow();
    return r;
  }
  RequestContext ctx;
  // Only borrowed: r keeps ownership and is returned at the end, after the context has been used
  // for the last time.
  ctx.result = r.get();
  // Its presence makes SendRequest install the waking callback and makes WaitReply sleep on the
  // signal instead of the future.
  ctx.signal = std::make_shared<ReplySignal>();
  build(ctx);
  if (!ctx.refused) FinishBlocking(ctx);
  watch.Rethrow();
  return r;
}

std::unique_ptr<VqResultValue> Exec(Client& client, const std::string& code, const ExecSettings& s) {
  return RunBlocking(client, [&](RequestContext& ctx) { ExecImpl(client, ctx, code, s, ResultCallback()); });
}

std::string Admin(Client& client, const std::string& text) {
  SignalWatch watch;
  std::string answer;
  {
    ReleasedGil nogil;
    if (!client.CheckLogined(1)) {
      answer = "not login.";
    } else {
      std::string gbk = util::UTF8ToGBK(text);
      int vid = 0;
      // The size includes the terminating zero, so the command "ok" is sent as three bytes.
      ResultFuture f = client.send_impl(kKindAdmin, gbk.c_str(), gbk.size() + 1, nullptr, &vid, ResultCallback());
      // There is no time limit: the wait ends with the reply, a raised signal or a fork, and the
      // two branches below tell the last two apart.
      if (WaitReply(f, 0)) {
        Result reply = f.get();
        client.forget(vid, reply);
        answer = AdminAnswer(reply);
      } else if (client.forked_off()) {
        answer = zolclient::kForkedOff;
      } else {
        client.give_up(vid, f);  // given up at the caller's wish
      }
    }
  }
  watch.Rethrow();
  return answer;
}

// The first item of the list is a status text: "+OK" followed by one row for each run, or a text
// starting with "-ERROR". A row holds handle, name, submission time and elapsed time.
py::list ListBgrun(Client& client) {
  SignalWatch watch;
  py::list out;
  bool logined;
  {
    ReleasedGil nogil;
    logined = client.CheckLogined(1);
  }
  watch.Rethrow();
  if (!logined) {
    out.append("-ERROR: not login!");
    return out;
  }
  // Declared outside the block below, so that the wait runs without the GIL while decoding and
  // list building happen with it held.
  Result reply;
  bool forked = false;
  {
    ReleasedGil nogil;
    int vid = 0;
    ResultFuture f = client.send_zip_impl(kKindListBackground, nullptr, 0, nullptr, &vid, ResultCallback());
    if (WaitReply(f, 0)) {
      reply = f.get();
      client.forget(vid, reply);
    } else if (client.forked_off()) {
      forked = true;
    } else {
      client.give_up(vid, f);  // given up at the caller's wish
    }
  }
  // When a signal ended the wait, reply is still empty. Raising here keeps that emptiness from
  // being decoded as if the server had answered.
  watch.Rethrow();
  if (forked) {
    out.append(std::string("-ERROR:") + zolclient::kForkedOff);
    return out;
  }
  int err = 0, count = 0;
  char* msg = nullptr;
  std::vector<double> handles;
  std::vector<std::string> names;
  std::vector<int> submitted, elapsed;
  std::string data = reply.data.str();  // the decoder may write into it
  if (!c_zolDecodeProtocolListRunningBackgroundFuncReturn(data.empty() ? nullptr : &data[0],
                                                          static_cast<int>(data.size()), &err, &msg, &count, handles,
                                                          names, submitted, elapsed)) {
    // A reply that cannot be decoded gives an empty list, without even a status text.
    ZOL_Free(msg);
    return out;
  }
  std::string message = msg ? msg : "";
  ZOL_Free(msg);
  if (err != 0) {
    out.append(util::to_utf8("-ERROR:" + message));
    return out;
  }
  out.append("+OK");
  // Takes the smallest of the announced count and the four column lengths, so no column is read
  // past its end. A count of 3 with only two elapsed times gives two rows, and a negative count
  // gives none.
  size_t rows = std::min(
      {static_cast<size_t>(count < 0 ? 0 : count), handles.size(), names.size(), submitted.size(), elapsed.size()});
  for (size_t i = 0; i < rows; ++i) {
    py::list row;
    row.append(handles[i]);
    row.append(util::to_utf8(names[i]));
    // Widened before the multiplication: 1600000000 times 1000000000 is 1.6e18, which fits in 64
    // bits but far exceeds an int.
    row.append(util::TimePointToPy(static_cast<int64_t>(submitted[i]) * 1000000000));
    row.append(elapsed[i]);
    out.append(row);
  }
  return out;
}

namespace {

// The stop's wait and answer (GIL released).
int StopBgrunWait(Client& client, double handle) {
  // Held for the whole function, which touches no Python object. Every failure along the way, from
  // a missing login to a reply that does not come, returns 0.
  ReleasedGil nogil;
  if (!client.CheckLogined(1)) return 0;
  StreamHolder stream;
  stream.s = c_zolEncodeProtocolStopRunningBackgroundFunc(handle);
  if (!stream.s) return 0;
  int vid = 0;
  SendDeadline limit(5000);  // the one wait of 5 s covers a send that blocks
  ResultFuture f =
      client.send_impl(kKindStopBackground, stream.s->data, stream.s->size, nullptr, &vid, ResultCallback());
  if (!WaitReply(f, limit.left_ms())) {
    client.give_up(vid, f);
    return 0;
  }
  Result reply = f.get();
  client.forget(vid, reply);
  // Only an answer that says the run was stopped counts.
  int err = -1;
  char* msg = nullptr;
  std::string data = reply.data.str();  // the decoder may write into it
  // The tests run from left to right, so the decoder is never given an empty buffer and &data[0]
  // is valid. If it is skipped, err stays -1 and msg stays null.
  bool decoded = reply.error == 0 && !data.empty() &&
                 c_zolDecodeProtocolReturnError(&data[0], static_cast<int>(data.size()), &err, &msg);
  ZOL_Free(msg);
  return decoded && err == 0 ? 1 : 0;
}

}  // namespace

int StopBgrun(Client& client, double handle) {
  SignalWatch watch;
  // The wait is a function of its own so that the GIL is back when it returns, as Rethrow needs
  // it. An interrupted wait gives 0, but the exception then takes its place.
  const int stopped = StopBgrunWait(client, handle);
  watch.Rethrow();
  return stopped;
}

// With None this only reads the setting. Anything that is not text goes through str(), so 5 is
// stored as "5". The return value is converted back from the stored GBK and thus shows what later
// requests will use.
std::string DefaultService(Client& client, py::handle service) {
  if (service.is_none()) return util::to_utf8(client.service);
  py::str text = PyUnicode_Check(service.ptr()) ? py::reinterpret_borrow<py::str>(service) : py::str(service);
  client.service = util::UTF8ToGBK(text.cast<std::string>());
  return util::to_utf8(client.service);
}

}  // namespace pyzol

namespace pyzol {

namespace {

// The signature line and parameter list that exec and async_exec share; name, result and
// summary differ.
std::string ExecDoc(const char* name, const char* result, const char* summary) {
  // Replaces the signature pybind11 would generate. Names, order and defaults are written by hand
  // and have to follow the argument list in DefExecForm.
  return std::string(name) +
         "(self: pyZOL.Client, code: str, *, service: str = '', timeout: int = 0, bgrun: int = 0, stock: str = '', "
         "cycle: str = '', time: object = None, rate: object = None, rateday: object = None, nday: int = 0, "
         "precision: object = None, reportmode: object = None, emptymode: object = None, viewpoint: object = None, "
         "resultname: str = '') -> " +
         result + "\n\n" + summary +
         "\n"
         "\n"
         "Parameters:\n"
         "    code: 要执行的代码\n"
         "    service: 执行代码的服务节点，例如\"正式版\"\n"
         "    timeout: 超时时间，单位毫秒\n"
         "    bgrun: 1表示委托（后台）执行\n" PYZOL_SETTINGS_DOC "    resultname: 委托执行的结果名称\n";
}

}  // namespace

void DefExecForm(ClientClass& cls, const char* name, const char* result, const char* summary, ExecRunner run) {
  py::options options;
  options.disable_function_signatures();
  // Only code may be given by position; kw_only makes the rest keywords. The runner is copied into
  // the lambda, which outlives this function, and pybind11 keeps its own copy of the doc text, so
  // the temporary string may go.
  cls.def(
      name,
      [run](Client& c, const std::string& code, const std::string& service, int timeout, int bgrun,
            const std::string& stock, const std::string& cycle, py::object time, py::object rate, py::object rateday,
            int nday, py::object precision, py::object reportmode, py::object emptymode, py::object viewpoint,
            const std::string& resultname) {
        ExecSettings s;
        s.service = service;
        s.timeout = timeout;
        s.bgrun = bgrun;
        s.stock = stock;
        s.cycle = cycle;
        s.time = std::move(time);
        s.rate = std::move(rate);
        s.rateday = std::move(rateday);
        s.nday = nday;
        s.precision = std::move(precision);
        s.reportmode = std::move(reportmode);
        s.emptymode = std::move(emptymode);
        s.viewpoint = std::move(viewpoint);
        s.resultname = resultname;
        return run(c, code, s);
      },
      ExecDoc(name, result, summary).c_str(), py::arg("code"), py::kw_only(), py::arg("service") = "",
      py::arg("timeout") = 0, py::arg("bgrun") = 0, py::arg("stock") = "", py::arg("cycle") = "",
      py::arg("time") = py::none(), py::arg("rate") = py::none(), py::arg("rateday") = py::none(), py::arg("nday") = 0,
      py::arg("precision") = py::none(), py::arg("reportmode") = py::none(), py::arg("emptymode") = py::none(),
      py::arg("viewpoint") = py::none(), py::arg("resultname") = "");
}

void BindClientRequests(ClientClass& cls) {
  // Casting the unique_ptr hands the result over to Python, which owns it from then on.
  DefExecForm(cls, "exec", "pyZOL.VqResultValue", "执行任意代码，返回结果。",
              [](Client& c, const std::string& code, const ExecSettings& s) { return py::cast(Exec(c, code, s)); });
  // These functions release the GIL themselves around their waits. Releasing it for the whole call
  // instead would break them, as they also build Python lists and raise Python exceptions.
  cls.def("admin", &Admin, "执行admin命令");
  cls.def("list_bgrun", &ListBgrun, "列出所有委托执行");
  cls.def("stop_bgrun", &StopBgrun, "停止指定的委托执行任务");
  cls.def(
      "default_service", [](Client& c, py::object service) { return DefaultService(c, service); },
      "指定、返回默认执行的服务节点", py::arg("service") = py::none());
}

}  // namespace pyzol
