/*
 * Lets Python await one C++ operation by playing the iterator that an event loop's task drives. A
 * step either hands out a loop future to wait on, gives None to be polled again, or ends the await
 * by throwing a StopIteration that carries the result. The operation stays in op_ until its
 * outcome is taken or it is given up; it is moved out before that last action, so it happens once.
 * The Python coroutines and the client wrapper defined from source text forward to the client's
 * async methods.
 */
#include "python/awaitable.h"

#include <pybind11/eval.h>

#include <chrono>
#include <future>

namespace pyzol {

namespace {

// The deadline is stored and compared in this clock's nanoseconds, so set_deadline() and next()
// must both read it here.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Ends the await with a value: a StopIteration whose value the await expression evaluates to.
class StopIteration : public py::stop_iteration {
 public:
  // The "--" is only the C++ exception text; Python gets what set_error() builds from value.
  explicit StopIteration(py::object v) : py::stop_iteration("--"), value(std::move(v)) {}
  void set_error() const override {
    // Built as an instance, so that a tuple value is not taken as arguments.
    PyObject* exc = PyObject_CallOneArg(PyExc_StopIteration, value.ptr());
    // A failed construction has already set its own Python error, and that one is raised instead.
    if (!exc) return;
    PyErr_SetObject(PyExc_StopIteration, exc);
    Py_DECREF(exc);
  }
  // Owns a Python reference, so the exception must be copied and destroyed with the GIL held.
  py::object value;
};

// Wrapped as coroutines, so the inner request starts only when the coroutine is first driven, not
// when it is called. The functions use nothing but their arguments, so they need no names from the
// main module.
const char kAsyncUtilSource[] = R"(
async def async_login(c):
    return await c.async_login()

async def async_logout(c):
    return await c.async_logout()

async def async_exec(c, *args, **kwargs):
    return await c.async_exec(*args, **kwargs)

async def async_call(c, *args, **kwargs):
    return await c.async_call(*args, **kwargs)

async def async_query(c, *args, **kwargs):
    return await c.async_query(*args, **kwargs)

async def async_admin(c, *args, **kwargs):
    return await c.async_admin(*args, **kwargs)

async def async_download_list(c, *args, **kwargs):
    return await c.async_download_list(*args, **kwargs)

async def async_download(c, *args, **kwargs):
    return await c.async_download(*args, **kwargs)

async def async_upload(c, *args, **kwargs):
    return await c.async_upload(*args, **kwargs)

async def async_remove(c, *args, **kwargs):
    return await c.async_remove(*args, **kwargs)
)";

// The wrapper class; its method documentation mirrors that of the Client twins.
const char kAsyncClientSource[] = R"(
class AsyncClient:
    """异步客户端，包装一个Client，方法都是协程"""

    def __init__(self, *args, **kw):
        """构造函数：参数与Client的构造函数相同（按位置或按名字给出），建一个Client放在属性c里；不给参数则不建Client，也没有属性c。

        __init__(self: pyZOL.AsyncClient) -> None
        __init__(self: pyZOL.AsyncClient, user: str, password: str, host: str, port: int) -> None
        __init__(self: pyZOL.AsyncClient, user: str, password: str, host: str, port: int, proxy_host: str, proxy_port: int) -> None
        __init__(self: pyZOL.AsyncClient, user: str, password: str, host: str, port: int, proxy_host: str, proxy_port: int, proxy_user: str, proxy_password: str) -> None
        __init__(self: pyZOL.AsyncClient, url: str, user: str, password: str, proxy_host: str, proxy_port: int, proxy_user: str, proxy_password: str) -> None
        __init__(self: pyZOL.AsyncClient, ini: str) -> None
        """
        if args or kw:
            self.c = Client(*args, **kw)

    def task_list(self):
        """列出异步任务"""
        return self.c.task_list()

    def task_cancel(self, t):
        """取消异步任务"""
        return self.c.task_cancel(t)

    async def login(self):
        """异步登录用户"""
        return await self.c.async_login()

    async def logout(self):
        """异步注销用户"""
        return await self.c.async_logout()

    async def exec(self, *args, **kw):
        """exec(self: pyZOL.AsyncClient, code: str, *, service: str = '', timeout: int = 0, bgrun: int = 0, stock: str = '', cycle: str = '', time: object = None, rate: object = None, rateday: object = None, nday: int = 0, precision: object = None, reportmode: object = None, emptymode: object = None, viewpoint: object = None, resultname: str = '') -> pyZOL.VqResultValue

异步执行任意代码，返回结果。

Parameters:
    code: 要执行的代码
    service: 执行代码的服务节点，例如"正式版"
    timeout: 超时时间，单位毫秒
    bgrun: 1表示委托（后台）执行
    stock: 当前股票代码
    cycle: 当前周期
    time: 当前时间，可以是datetime、YYYYMMDD整数（例如20191001）或日期字符串（例如"2019-10-01 14:03:01"）
    rate: 复权方式
    rateday: 复权基准日，取值同time，0表示最后一个交易日，-1表示上市日
    nday: 设置nday
    precision: 浮点数精度
    reportmode: 报告期数据规则
    emptymode: 空记录模式
    viewpoint: 观察点，取值同time
    resultname: 委托执行的结果名称
"""
        return await self.c.async_exec(*args, **kw)

    async def call(self, *args, **kwargs):
        """call(self: pyZOL.AsyncClient, func: str, /, *args, **kwargs) -> pyZOL.VqResultValue

异步调用函数并返回结果。

Parameters:
    func: 函数名（第一个参数）
    stock: 当前股票代码
    cycle: 当前周期
    time: 当前时间，可以是datetime、YYYYMMDD整数（例如20191001）或日期字符串（例如"2019-10-01 14:03:01"）
    rate: 复权方式
    rateday: 复权基准日，取值同time，0表示最后一个交易日，-1表示上市日
    nday: 设置nday
    precision: 浮点数精度
    reportmode: 报告期数据规则
    emptymode: 空记录模式
    viewpoint: 观察点，取值同time
    code: 定义函数的代码段，这样函数不需要保存在服务器上
    service: 执行代码的服务节点，例如"正式版"
    timeout: 超时时间，单位毫秒
    bgrun: 1表示委托（后台）执行
"""
        return await self.c.async_call(*args, **kwargs)

    async def query(self, *args, **kwargs):
        """query(self: pyZOL.AsyncClient, stock: object, cycle: object, begin_time: object, end_time: object, rate: int = 0, rateday: object = None, precision: object = None, viewpoint: object = None, service: str = '', timeout: int = 0, fields: object = None) -> pyZOL.VqResultValue

异步查询数据。

Parameters:
    stock: 当前股票代码
    cycle: 当前周期
    begin_time: 查询的开始时间，可以是datetime、YYYYMMDD整数（例如20191001）或日期字符串（例如"2019-10-01 14:03:01"）
    end_time: 查询的结束时间，取值同begin_time
    rate: 复权方式
    rateday: 复权基准日，取值同begin_time，0表示最后一个交易日，-1表示上市日
    precision: 浮点数精度
    viewpoint: 观察点，取值同begin_time
    service: 执行代码的服务节点，例如"正式版"
    timeout: 超时时间，单位毫秒
    fields: 查询的字段列表
"""
        return await self.c.async_query(*args, **kwargs)

    async def admin(self, *args, **kwargs):
        """异步执行admin命令"""
        return await self.c.async_admin(*args, **kwargs)

    async def download_list(self, type, timeout=0):
        """异步按指定的类型下载列表"""
        return await self.c.async_download_list(type, timeout=timeout)

    async def download(self, type, key, ver=0, timeout=0):
        """异步下载指定数据"""
        return await self.c.async_download(type, key, crc=ver, timeout=timeout)

    async def upload(self, type, key, data, timeout=0):
        """异步上传数据"""
        return await self.c.async_upload(type, key, data, timeout=timeout)

    async def remove(self, type, key, timeout=0):
        """异步删除数据"""
        return await self.c.async_remove(type, key, timeout=timeout)
)";

}  // namespace

// Tells an unfinished operation that nobody awaits it any more. After a delivered result, a
// time-out or an abandon, op_ is empty and nothing is left to tell.
Awaitable::~Awaitable() {
  if (op_ && !op_->done() && !op_->forked_off()) op_->Dropped();
}

// Counts from this call: 1500 ms puts the deadline 1500000000 ns ahead. The handler's return value
// becomes the result of the await if next() finds the deadline passed first.
void Awaitable::set_deadline(int ms, std::function<py::object()> handler) {
  deadline_ns_ = NowNs() + static_cast<int64_t>(ms) * 1000000;
  has_deadline_ = true;
  on_timeout_ = std::move(handler);
}

// Ends what the previous step set up, the timer first, so that it does not go on to wake a future
// no longer waited for.
void Awaitable::EndLoopWait() {
  if (timer_) {
    timer_.attr("cancel")();
    timer_ = py::object();
  }
  DropLoopWait(loop_wait_);
}

// The order of the checks decides the outcome: a finished operation delivers its result even when
// the deadline has passed too. Once an outcome was taken, a further step throws instead of
// answering twice.
py::object Awaitable::next() {
  if (!op_) throw std::future_error(std::future_errc::no_state);
  EndLoopWait();
  for (;;) {
    if (op_->done()) {
      // Held a while (a login refused during the exit): the loop waits for it, or polls.
      if (const int64_t held = op_->HeldFor()) {
        // op_ stays in place, so the next step asks again how long the outcome is held.
        LoopWait wait = NewLoopWait();
        if (!wait.future) return py::none();
        loop_wait_ = std::move(wait);
        // Nanoseconds to seconds: 500000000 held gives a delay of 0.5.
        timer_ = WakeLater(loop_wait_.future, static_cast<double>(held) / 1e9);
        loop_wait_.future.attr("_asyncio_future_blocking") = true;
        return loop_wait_.future;
      }
      // Moved out before Deliver(), so the Awaitable is spent even if that throws; the local
      // pointer keeps the operation alive meanwhile.
      boost::shared_ptr<AsyncOp> op = std::move(op_);
      on_timeout_ = nullptr;
      throw StopIteration(op->Deliver());
    }
    if (op_->forked_off()) {
      boost::shared_ptr<AsyncOp> op = std::move(op_);
      on_timeout_ = nullptr;
      throw StopIteration(op->ForkedOff());
    }
    if (has_deadline_ && on_timeout_ && NowNs() >= deadline_ns_) {
      // This reference goes before the handler runs, so a handler that needs the operation must
      // hold its own.
      op_.reset();
      std::function<py::object()> handler = std::move(on_timeout_);
      on_timeout_ = nullptr;
      throw StopIteration(handler());
    }
    LoopWait wait = NewLoopWait();
    if (!wait.future) return py::none();  // no loop to wake: polled
    // The operation may finish between the done() check above and this registration. Then no wake
    // is to be expected, and going round the loop delivers the result at once.
    if (!op_->WakeOnDone(wait.queue, wait.id)) {
      DropLoopWait(wait);  // done meanwhile
      continue;
    }
    loop_wait_ = std::move(wait);
    // The timer wakes the same future as the completion does; the next step finds out which of the
    // two came first.
    if (has_deadline_ && on_timeout_)
      timer_ = WakeLater(loop_wait_.future, static_cast<double>(deadline_ns_ - NowNs()) / 1e9);
    // What a loop future's own __await__ does: tells the task to wait for it.
    loop_wait_.future.attr("_asyncio_future_blocking") = true;
    return loop_wait_.future;
  }
}

// Taking op_ out first makes a second call do nothing and keeps the destructor from reporting the
// operation as dropped. The result of an operation already done is discarded.
void Awaitable::Abandon() {
  EndLoopWait();
  if (!op_) return;
  boost::shared_ptr<AsyncOp> op = std::move(op_);
  on_timeout_ = nullptr;
  if (!op->done() && !op->forked_off()) op->Abandon();
}

// A cancelled asyncio task arrives here with its CancelledError. The operation is given up before
// the exception is raised, and the function never returns normally.
py::object Awaitable::throw_in(py::object type, py::object value, py::object traceback) {
  Abandon();
  // Raised as a generator raises what is thrown into it.
  if (PyExceptionInstance_Check(type.ptr())) {
    // The one-argument form, as in throw(ValueError("x")): the first argument is the exception
    // itself, so its class is read from it.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type.ptr())), type.ptr());
  } else if (value.is_none()) {
    PyErr_SetNone(type.ptr());
  } else {
    // The value may be an instance or a constructor argument: throw(ValueError, "x") raises
    // ValueError("x").
    PyErr_SetObject(type.ptr(), value.ptr());
  }
  if (!traceback.is_none()) {
    // The fetch hands over owned references and clears the error; the restore takes over all three
    // it is given. Hence the old traceback is released here and the new one gives up its
    // reference.
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    Py_XDECREF(tb);
    PyErr_Restore(t, v, traceback.release().ptr());
  }
  // Captures the Python error set above, so one must be pending at this point.
  throw py::error_already_set();
}

// Unlike throw_in(), raises nothing of its own.
void Awaitable::close() { Abandon(); }

// The object is its own iterator, so awaiting it again continues the same state rather than
// starting the operation anew.
void BindAwaitable(py::module_& m) {
  py::class_<Awaitable>(m, "Awaitable", "异步操作的等待对象")
      .def(py::init<>())
      .def("__iter__", [](py::object self) { return self; })
      .def("__await__", [](py::object self) { return self; })
      .def("__next__", &Awaitable::next)
      .def(
          "send", [](Awaitable& a, py::object) { return a.next(); }, "推进一步（与__next__相同，值被忽略）",
          py::arg("value"))
      .def("throw", &Awaitable::throw_in, "放弃异步操作并抛出给定的异常", py::arg("typ"),
           py::arg("val") = py::none(), py::arg("tb") = py::none())
      .def("close", &Awaitable::close, "放弃异步操作");
}

// The two definitions have separate try blocks: if one fails, a message is printed and the other
// is still made.
void DefineAsyncPython(py::module_& m) {
  try {
    py::module_ util = m.def_submodule("async_util");
    util.attr("__doc__") = py::none();
    // One dictionary serves as globals and locals, so the functions become attributes of the
    // submodule.
    py::exec(kAsyncUtilSource, util.attr("__dict__"), util.attr("__dict__"));
    // An import statement looks the full dotted name up in sys.modules, which lets it find a
    // module that has no file.
    py::module_::import("sys").attr("modules")["pyZOL.async_util"] = util;
  } catch (py::error_already_set&) {
    py::print("can't define pyZOL.async_util!");
  }
  try {
    // Runs in the main module's namespace, where AsyncClient's constructor looks up Client when it
    // is called.
    py::exec(kAsyncClientSource, m.attr("__dict__"));
  } catch (py::error_already_set&) {
    py::print("can't define pyZOL.AsyncClient!");
  }
}

}  // namespace pyzol
