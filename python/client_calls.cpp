/*
 * Turns the keywords of a Python call or query into a GBK program text and a request table, then
 * hands them to a blocking send, an asynchronous operation or a batch. ReadCall converts the
 * keywords and FillCallRequest puts stock, day count and positional arguments into the table;
 * CallImpl and BatchCallImpl both run them in that order. A query has no sending path of its own:
 * BuildQuery writes a select function, passes it as the "code" keyword and goes through the same
 * call. The binding functions pair these with hand-written signatures, which have to change
 * together with the argument lists.
 */
#include "python/client_calls.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "python/async_requests.h"
#include "python/awaitable.h"
#include "python/dates.h"
#include "python/gil_release.h"
#include "python/program_text.h"
#include "python/text_convert.h"
#include "python/value_bridge.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"

namespace pyzol {

namespace {

// The keyword's value (an owned reference, so that a conversion running Python code cannot
// pull it away), or empty when absent.
py::object Keyword(const py::dict& kwargs, const char* key) {
  // PyDict_GetItemString lends its reference and gives null for a missing key. The callers test
  // the object for null only, so a keyword passed as None counts as given and goes on to its
  // conversion.
  PyObject* v = PyDict_GetItemString(kwargs.ptr(), key);
  return v ? py::reinterpret_borrow<py::object>(v) : py::object();
}

// The cast raises for a number, a list or None, so such a value ends the call here instead of
// reaching the program text.
std::string GbkText(const py::object& v) { return util::UTF8ToGBK(py::cast<std::string>(v)); }

// What the keywords of a call ask for, read before anything is built.
struct CallSpec {
  std::string name;     // GBK
  std::string program;  // GBK
  std::string service;  // UTF-8
  // Kept beside their converted values because the object tells whether the keyword was given:
  // nday=0 and an empty stock are values to send, an absent keyword is not.
  py::object stock, nday;
  std::string stockGbk;
  int ndayValue = 0;
};

// Reads the name and keywords (but "timeout" and "bgrun", which only the client's own forms
// take) and builds the program text, printed for "debug". Raises for a name that is not a
// function name and for keyword values of the wrong kind.
CallSpec ReadCall(const std::string& name, size_t n, const py::dict& kwargs) {
  CallSpec spec;
  spec.name = UTF8ToANSI(name);
  // The conversion may stop at a zero byte: a name holding one is no name at all.
  if (name.find('\0') != std::string::npos || !IsFunctionName(spec.name))
    throw py::value_error("not a function name: " + name);

  // The keywords are looked up in this fixed order, whatever order the caller wrote them in. Each
  // is converted as soon as it is found, so of two bad values the one looked up first is the one
  // that raises.
  SettingStatements settings;
  py::object v;
  if ((v = Keyword(kwargs, "cycle"))) settings.Text("Cycle", GbkText(v));
  if ((v = Keyword(kwargs, "time"))) settings.Real("CurrentDate", util::parse_time(v));
  if ((v = Keyword(kwargs, "rate"))) settings.Integer("bRate", py::cast<int>(v));
  // The base day goes through ParseTimeAsDouble, unlike time and viewpoint here. The Python docs
  // give two of its numbers a meaning of their own: 0 is the last trading day and -1 the listing
  // day.
  if ((v = Keyword(kwargs, "rateday"))) settings.Real("RateDay", util::ParseTimeAsDouble(v));
  if ((v = Keyword(kwargs, "precision"))) settings.Integer("Precision", py::cast<int>(v));
  if ((v = Keyword(kwargs, "viewpoint"))) settings.Real("viewpoint", util::parse_time(v));
  if ((v = Keyword(kwargs, "reportmode"))) settings.Integer("ReportMode", py::cast<int>(v));
  if ((v = Keyword(kwargs, "emptymode"))) settings.Integer("EmptyMode", py::cast<int>(v));
  std::string code;
  if ((v = Keyword(kwargs, "code"))) code = GbkText(v);
  if ((v = Keyword(kwargs, "service"))) spec.service = py::cast<std::string>(v);
  // These two do not become setting statements in the program. They travel in the request table,
  // where FillCallRequest stores them as "StockID" and "nDay".
  spec.stock = Keyword(kwargs, "stock");
  spec.nday = Keyword(kwargs, "nday");
  if (spec.stock) spec.stockGbk = GbkText(spec.stock);
  if (spec.nday) spec.ndayValue = py::cast<int>(spec.nday);

  // The program learns only how many positional arguments there are, not their values. A call with
  // three arguments gives n = 3 here, and FillCallRequest stores the values under the keys 0, 1
  // and 2.
  spec.program = CallProgram(code, settings.str(), spec.name, n);
  // The program is GBK by now and has to go back to UTF-8 before Python can print it.
  if (Keyword(kwargs, "debug")) py::print("source:" + util::to_utf8(spec.program) + "\n");
  return spec;
}

// "StockID", "nDay", "ResultName" (for a background run) and "Paras" into the request; false
// when a positional argument does not convert.
bool FillCallRequest(ZOL_State* L, const RequestTable& request, const CallSpec& spec, int bgrun,
                     const py::tuple& args) {
  // The settings live in an entry of the table that the program was turned into. Without that
  // entry there is nowhere to put them, so the request is abandoned with an exception, not with a
  // false return, which stands for a bad argument.
  TObject* sysparam = request.sysparam();
  if (!sysparam) throw std::runtime_error("Unable encode to stream!");
  if (spec.stock)
    ZOL_SetStringEx(L, ZOL_HashSetItemSZString(L, sysparam, "StockID"), spec.stockGbk.data(), spec.stockGbk.size());
  if (spec.nday) ZOL_SetInt(L, ZOL_HashSetItemSZString(L, sysparam, "nDay"), spec.ndayValue);
  // A background run is filed under the function's own name, so a call needs no separate result
  // name as exec does. The batch passes 0 and never gets this entry.
  if (bgrun != 0)
    ZOL_SetStringEx(L, ZOL_HashSetItemSZString(L, sysparam, "ResultName"), spec.name.data(), spec.name.size());
  const size_t n = args.size();
  // "Paras" is written even when there are no arguments; the loop then simply does not run. n must
  // be the same count that ReadCall was given, or the program and the table would disagree.
  Hash* paras = ZOL_ForceTable(L, ZOL_HashSetItemSZString(L, sysparam, "Paras"), static_cast<int32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    // Converted into the table itself: a failure discards the whole request anyway.
    if (!util::to_object_impl(L, args[i], ZOL_HashSetInt(L, paras, static_cast<int32_t>(i)))) return false;
  }
  return true;
}

// A refusal is returned as a value, not raised. Its leading 0 is what a caller checks to tell it
// from a queued task.
py::list Refusal(const char* text) {
  py::list out;
  out.append(0);
  out.append(text);
  return out;
}

}  // namespace

void CallImpl(Client& client, RequestContext& ctx, const std::string& name, const py::tuple& args,
              const py::dict& kwargs, const ResultCallback& callback) {
  const CallSpec spec = ReadCall(name, args.size(), kwargs);
  py::object v;
  // An absent keyword leaves the context's own value in place. SendRequest reads both fields
  // later, so they have to be set before it is called.
  if ((v = Keyword(kwargs, "timeout"))) ctx.timeout = py::cast<int>(v);
  if ((v = Keyword(kwargs, "bgrun"))) ctx.bgrun = py::cast<int>(v);
  ctx.state = ZOL_GetGlobalL();
  // Owns the table until the end of this function, also when a conversion throws. SendRequest
  // encodes the table into a stream before it returns, so the table need not outlive it.
  RequestTable request(ctx.state, spec.program);
  if (!FillCallRequest(ctx.state, request, spec, ctx.bgrun, args)) {
    SetOutcome(*ctx.result, kRefused, "args type error.");
    // Tells RunBlocking that nothing was sent. Without it FinishBlocking would wait on a future
    // that was never filled.
    ctx.refused = 1;
    return;
  }
  SendRequest(client, ctx, request.get(), spec.service, callback);
}

py::list BatchCallImpl(VqBatch& batch, Client* client, const std::string& name, const py::tuple& args,
                       const py::dict& kwargs, int is_query, const std::string& key) {
  // Runs ahead of the login check, so a bad function name raises even when the client is logged
  // out. An argument that does not convert is found only after that check, and a logged-out client
  // then answers "not login." first.
  const CallSpec spec = ReadCall(name, args.size(), kwargs);
  const bool logged = batch.CheckClient(client);
  // A logged-out client is refused only when the batch does not reconnect. Otherwise the task is
  // still built, and AddTask is told of the login state through logged.
  if (!logged && !batch.reconnect()) return Refusal("not login.");
  ZOL_State* L = ZOL_GetGlobalL();
  RequestTable request(L, spec.program);
  if (!FillCallRequest(L, request, spec, 0, args)) return Refusal("args type error.");
  return batch.AddTask(client, logged, L, request.get(), spec.service, key, is_query);
}

std::unique_ptr<VqResultValue> Call(Client& client, const std::string& name, const py::tuple& args,
                                    const py::dict& kwargs) {
  // The empty callback matters: it makes SendRequest install the context's own signal, which wakes
  // the waiting thread when the reply arrives. The lambda captures by reference, which works
  // because RunBlocking finishes with it before returning.
  return RunBlocking(client, [&](RequestContext& ctx) { CallImpl(client, ctx, name, args, kwargs, ResultCallback()); });
}

QueryCall BuildQuery(const QueryArgs& q) {
  // The bounds are turned into numbers here, so a date that cannot be read raises before any text
  // is generated, and the server gets plain doubles as the first two arguments.
  const double begT = util::parse_time(q.begin_time);
  const double endT = util::parse_time(q.end_time);

  std::string given;
  // Text is split as a field list, while a list or tuple is taken item by item and each item must
  // be a string. None, or a value of another type, leaves given empty, and QueryFieldList then
  // works from the cycle alone.
  PyObject* f = q.fields ? q.fields.ptr() : nullptr;
  if (f && PyUnicode_Check(f)) {
    given = QueryFieldsFromText(GbkText(q.fields));
  } else if (f && (PyList_Check(f) || PyTuple_Check(f))) {
    std::vector<std::string> names;
    for (py::handle item : q.fields) names.push_back(util::UTF8ToGBK(py::cast<std::string>(item)));
    given = JoinFieldItems(names);
  }
  // This copy serves the field list and the table choice. The caller's object itself goes on as
  // the "cycle" keyword, which ReadCall converts to GBK on its own.
  const std::string cycle = py::cast<std::string>(q.cycle);

  QueryCall out;
  // The same name has to reach both QueryFunction and the call: the "code" text defines the
  // function, and the program built by ReadCall calls it by this name.
  out.name = kQueryPrefix + util::random_string();
  const std::string function = QueryFunction(out.name, QueryFieldList(given, cycle), QueryTable(cycle));
  // The order fixes the keys in "Paras": 0 is the begin, 1 the end, 2 the stock. Passed this way
  // the stock may also be a list; as the "stock" keyword it would have to be text, because GbkText
  // raises for a list.
  out.args = py::make_tuple(begT, endT, q.stock);
  out.kwargs["cycle"] = q.cycle;
  // Back to UTF-8, since ReadCall converts the "code" keyword to GBK like text typed by a user.
  // Handing over the GBK bytes would convert them twice.
  out.kwargs["code"] = util::to_utf8(function);
  out.kwargs["rate"] = q.rate;
  // None is dropped here because Keyword would count it as given and ReadCall would try to convert
  // it.
  if (q.rateday && !q.rateday.is_none()) out.kwargs["rateday"] = q.rateday;
  if (q.precision && !q.precision.is_none()) out.kwargs["precision"] = q.precision;
  if (q.viewpoint && !q.viewpoint.is_none()) out.kwargs["viewpoint"] = q.viewpoint;
  // An empty service and a time-out of 0 both mean "not given". Leaving the service out lets
  // SendRequest fall back to the client's default.
  if (!q.service.empty()) out.kwargs["service"] = q.service;
  if (q.timeout != 0) out.kwargs["timeout"] = q.timeout;
  return out;
}

// Only sets how the result is to be presented; the reply data is not touched or converted here.
void MarkForDataFrame(VqResultValue& r) {
  r.date_columns = {"date"};
  r.second_columns = {"date"};
  r.output_mode = "dataframe";
}

std::unique_ptr<VqResultValue> Query(Client& client, const QueryArgs& q) {
  QueryCall c = BuildQuery(q);
  std::unique_ptr<VqResultValue> r = Call(client, c.name, c.args, c.kwargs);
  // A failed query keeps its plain form, so its error code and message are not presented as a
  // table.
  if (r->error == 0) MarkForDataFrame(*r);
  return r;
}

namespace {

// A macro and not a constant, because the docs below are joined from adjacent string literals,
// which a named array cannot be part of.
#define PYZOL_CALL_PARAMS_DOC                                                \
  "Parameters:\n"                                                            \
  "    func: 函数名\n"                                                    \
  "    args: 函数的参数\n" PYZOL_SETTINGS_DOC                                \
  "    code: 定义函数的代码段，函数不必存放在服务器上\n" \
  "    service: 执行代码的服务节点，例如\"正式版\"\n"         \
  "    timeout: 超时时间，单位毫秒\n"                               \
  "    bgrun: 1表示委托（后台）执行\n"

#define PYZOL_QUERY_PARAMS_DOC                                                                                                    \
  "Parameters:\n"                                                                                                                 \
  "    stock: 股票代码，字符串或字符串列表\n"                                                                       \
  "    cycle: 周期\n"                                                                                                           \
  "    begin_time: 开始时间，可以是datetime、YYYYMMDD整数（例如20191001）或日期字符串（例如\"2019-10-01 " \
  "14:03:01\"）\n"                                                                                                               \
  "    end_time: 结束时间，取值同begin_time\n"                                                                            \
  "    rate: 复权方式\n"                                                                                                      \
  "    rateday: 复权基准日，取值同begin_time，0表示最后一个交易日，-1表示上市日\n"                       \
  "    precision: 浮点数精度\n"                                                                                              \
  "    viewpoint: 观察点，取值同begin_time\n"                                                                              \
  "    service: 执行代码的服务节点，例如\"正式版\"\n"                                                              \
  "    timeout: 超时时间，单位毫秒\n"                                                                                    \
  "    fields: 查询的字段，逗号分隔的字符串或字段名列表\n"

// Shown to Python in place of the generated signature, which BindClientCalls turns off. Names,
// order and defaults have to follow DefQuery by hand.
#define PYZOL_QUERY_SIGNATURE(name, result)                                                                       \
  name "(self: pyZOL.Client, stock: object, cycle: object, begin_time: object, end_time: object, rate: int = 0, " \
       "rateday: object = None, precision: object = None, viewpoint: object = None, service: str = '', "          \
       "timeout: int = 0, fields: object = None) -> " result "\n\n"

const char kCallDoc[] =
    "call(self: pyZOL.Client, func: str, /, *args, **kwargs) -> pyZOL.VqResultValue\n\n"
    "调用函数并返回结果。\n\n" PYZOL_CALL_PARAMS_DOC;
const char kAsyncCallDoc[] =
    "async_call(self: pyZOL.Client, func: str, /, *args, **kwargs) -> pyZOL.Awaitable\n\n"
    "异步调用函数并返回结果。\n\n" PYZOL_CALL_PARAMS_DOC;
const char kQueryDoc[] = PYZOL_QUERY_SIGNATURE("query", "pyZOL.VqResultValue") "查询数据。\n\n" PYZOL_QUERY_PARAMS_DOC;
const char kAsyncQueryDoc[] =
    PYZOL_QUERY_SIGNATURE("async_query", "pyZOL.Awaitable") "异步查询数据。\n\n" PYZOL_QUERY_PARAMS_DOC;

// A query's result shaped as a DataFrame once it has arrived without error.
class AsyncQuery : public AsyncExec {
 public:
  using AsyncExec::AsyncExec;

 protected:
  // Applies the same condition as the blocking Query, so both forms give a result of the same
  // shape.
  void Shape(VqResultValue& r) override {
    if (r.error == 0) MarkForDataFrame(r);
  }
};

Awaitable* AsyncCall(Client& c, const std::string& name, const py::tuple& args, const py::dict& kwargs,
                     const boost::shared_ptr<AsyncExec>& op) {
  // The lambda refers to the caller's name, arguments and keywords, so it may run only while this
  // call is still on the stack.
  return RunAsyncExec(c, op, [&](RequestContext& ctx, const ResultCallback& callback) {
    CallImpl(c, ctx, name, args, kwargs, callback);
  });
}

// Eight of the parameters have the type py::object, so two of them swapped at a call would still
// compile. Both the client's and the batch's query come through here.
QueryArgs MakeQueryArgs(py::object stock, py::object cycle, py::object begin_time, py::object end_time, int rate,
                        py::object rateday, py::object precision, py::object viewpoint, const std::string& service,
                        int timeout, py::object fields) {
  QueryArgs q;
  q.stock = std::move(stock);
  q.cycle = std::move(cycle);
  q.begin_time = std::move(begin_time);
  q.end_time = std::move(end_time);
  q.rate = rate;
  q.rateday = std::move(rateday);
  q.precision = std::move(precision);
  q.viewpoint = std::move(viewpoint);
  q.service = service;
  q.timeout = timeout;
  q.fields = std::move(fields);
  return q;
}

// The query arguments as Python passes them, in their order, with their defaults.
template <class Run>
auto QueryBinding(Run run) {
  // Spelling out the parameter types lets pybind11 deduce the Python arguments from the lambda.
  // run is captured by value because the lambda lives on in the class binding after this function
  // has returned.
  return [run](Client& c, py::object stock, py::object cycle, py::object begin_time, py::object end_time, int rate,
               py::object rateday, py::object precision, py::object viewpoint, const std::string& service, int timeout,
               py::object fields) {
    return run(c, MakeQueryArgs(std::move(stock), std::move(cycle), std::move(begin_time), std::move(end_time), rate,
                                std::move(rateday), std::move(precision), std::move(viewpoint), service, timeout,
                                std::move(fields)));
  };
}

// Gives query and async_query one argument list. The ownership policy matters for async_query,
// whose raw Awaitable pointer Python has to delete; query returns a unique_ptr, which already
// carries its ownership.
template <class F>
void DefQuery(ClientClass& cls, const char* name, F f, const char* doc) {
  cls.def(name, f, doc, py::arg("stock"), py::arg("cycle"), py::arg("begin_time"), py::arg("end_time"),
          py::arg("rate") = 0, py::arg("rateday") = py::none(), py::arg("precision") = py::none(),
          py::arg("viewpoint") = py::none(), py::arg("service") = "", py::arg("timeout") = 0,
          py::arg("fields") = py::none(), py::return_value_policy::take_ownership);
}

}  // namespace

void BindClientCalls(ClientClass& cls) {
  // The setting lasts as long as this object, so it has to be created before the definitions and
  // covers just the ones in this function.
  py::options options;
  options.disable_function_signatures();
  cls.def(
      "call",
      [](Client& c, const std::string& name, py::args args, py::kwargs kwargs) { return Call(c, name, args, kwargs); },
      kCallDoc);
  cls.def(
      "async_call",
      [](Client& c, const std::string& name, py::args args, py::kwargs kwargs) {
        // Each call gets an operation object of its own, so several calls may run on one client
        // without sharing state there.
        return AsyncCall(c, name, args, kwargs, boost::make_shared<AsyncExec>(&c));
      },
      kAsyncCallDoc, py::return_value_policy::take_ownership);
  DefQuery(cls, "query", QueryBinding([](Client& c, const QueryArgs& q) { return Query(c, q); }), kQueryDoc);
  DefQuery(cls, "async_query", QueryBinding([](Client& c, const QueryArgs& q) {
             // Built first, as the blocking form does: argument errors come before the login check.
             QueryCall call = BuildQuery(q);
             // Passing an AsyncQuery instead of a plain AsyncExec is what makes the finished
             // result come out as a DataFrame.
             return AsyncCall(c, call.name, call.args, call.kwargs, boost::make_shared<AsyncQuery>(&c));
           }),
           kAsyncQueryDoc);
}

namespace {

const char kBatchCallDoc[] =
    "call(self: pyZOL.Batch, client: pyZOL.Client, func: str, /, *args, **kwargs) -> object\n\n"
    "调度调用函数。\n\n"
    "Parameters:\n"
    "    client: 执行函数的Client对象\n"
    "    func: 函数名\n"
    "    args: 函数的参数\n" PYZOL_SETTINGS_DOC
    "    code: 定义函数的代码段，函数不必存放在服务器上\n"
    "    service: 执行代码的服务节点，例如\"正式版\"\n"
    "    key: 任务的关键字，由用户自选，结果的key()返回它\n";

const char kBatchQueryDoc[] =
    "query(self: pyZOL.Batch, client: pyZOL.Client, *, stock: object, cycle: object, begin_time: object, "
    "end_time: object, rate: int = 0, rateday: object = None, precision: object = None, viewpoint: object = None, "
    "service: str = '', fields: object = None, key: str = '') -> object\n\n"
    "调度查询数据。\n\n"
    "Parameters:\n"
    "    client: 查询数据的Client对象\n"
    "    stock: 股票代码，字符串或字符串列表\n"
    "    cycle: 周期\n"
    "    begin_time: 开始时间，可以是datetime、YYYYMMDD整数（例如20191001）或日期字符串（例如\"2019-10-01 "
    "14:03:01\"）\n"
    "    end_time: 结束时间，取值同begin_time\n"
    "    rate: 复权方式\n"
    "    rateday: 复权基准日，取值同begin_time，0表示最后一个交易日，-1表示上市日\n"
    "    precision: 浮点数精度\n"
    "    viewpoint: 观察点，取值同begin_time\n"
    "    service: 执行代码的服务节点，例如\"正式版\"\n"
    "    fields: 查询的字段，逗号分隔的字符串或字段名列表\n"
    "    key: 任务的关键字，由用户自选，结果的key()返回它\n";

}  // namespace

void BindBatchCalls(BatchClass& cls) {
  py::options options;
  options.disable_function_signatures();
  // keep_alive<1, 2> ties the client to the batch: a task is queued with a bare Client pointer, so
  // Python must not free the client while the batch exists.
  cls.def(
      "call",
      [](VqBatch& b, Client* client, const std::string& name, py::args args, py::kwargs kwargs) {
        // The key stays among the keywords, where the builder ignores it.
        py::object key = Keyword(kwargs, "key");
        return BatchCallImpl(b, client, name, args, kwargs, 0, key ? py::cast<std::string>(key) : std::string());
      },
      kBatchCallDoc, py::keep_alive<1, 2>());
  cls.def(
      "query",
      [](VqBatch& b, Client* client, py::object stock, py::object cycle, py::object begin_time, py::object end_time,
         int rate, py::object rateday, py::object precision, py::object viewpoint, const std::string& service,
         py::object fields, const std::string& key) {
        // The batch has no time-out of its own to offer. With 0 BuildQuery leaves the keyword out
        // altogether.
        QueryCall c = BuildQuery(MakeQueryArgs(std::move(stock), std::move(cycle), std::move(begin_time),
                                               std::move(end_time), rate, std::move(rateday), std::move(precision),
                                               std::move(viewpoint), service, 0, std::move(fields)));
        return BatchCallImpl(b, client, c.name, c.args, c.kwargs, 1, key);
      },
      kBatchQueryDoc, py::arg("client"), py::kw_only(), py::arg("stock"), py::arg("cycle"), py::arg("begin_time"),
      py::arg("end_time"), py::arg("rate") = 0, py::arg("rateday") = py::none(), py::arg("precision") = py::none(),
      py::arg("viewpoint") = py::none(), py::arg("service") = "", py::arg("fields") = py::none(), py::arg("key") = "",
      py::keep_alive<1, 2>());
}

}  // namespace pyzol
