#include "python/server_requests.h"

#include <cxxabi.h>
#include <strings.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <unordered_map>

#include "client/fork_child.h"
#include "client/handler_thread.h"
#include "client/server_requests.h"
#include "protocol/zol_protocol.h"
#include "python/gil_release.h"
#include "python/text_convert.h"
#include "python/value_bridge.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"

namespace pyzol {

namespace {

// Made once and never destroyed: the process may end after the interpreter, and releasing a
// Python object then would touch a dead interpreter.
struct Registry {
  std::unordered_map<std::string, py::object> procs;
  py::object echo;
  std::unordered_map<const Client*, py::object> callbacks;
};

Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// The GIL for a network thread, unless the interpreter is going away (then nothing of Python
// may run, and the request is dropped).
class NetworkGil {
 public:
  NetworkGil() : held_(Py_IsInitialized() && !InterpreterExiting() && !_Py_IsFinalizing()) {
    if (held_) state_ = PyGILState_Ensure();
  }
  ~NetworkGil() {
    // A thread that the finalising interpreter ends on its way back to the GIL does not hold it.
    if (held_ && Py_IsInitialized() && !_Py_IsFinalizing()) PyGILState_Release(state_);
  }
  NetworkGil(const NetworkGil&) = delete;
  NetworkGil& operator=(const NetworkGil&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
  PyGILState_STATE state_{};
};

// Runs f; a Python or C++ exception is handed to sys.unraisablehook with context as the object
// it happened in. False when f raised.
template <class F>
bool Guarded(py::handle context, F f) {
  try {
    f();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // the finalising interpreter ends this thread: nothing of Python may run any more
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(py::reinterpret_borrow<py::object>(context));
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    PyErr_WriteUnraisable(context.ptr());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown error");
    PyErr_WriteUnraisable(context.ptr());
  }
  return false;
}

// A handler that called os.fork(), or its answer's conversion that did, in the child: this thread
// is the child's only one (its main one), and the parent's handler pool it came from is not there
// to go back to. The child ends here as its main thread ends a script: with the status of the
// handler's sys.exit, 1 after the traceback of another exception, else 0; the interpreter is
// finalised as at any exit. What the parent owes (its answer) is never handed over from here.
[[noreturn]] void EndForkedChild(PyObject* returned) {
  if (returned) {
    Py_DECREF(returned);
    Py_Exit(0);
  }
  PyErr_Print();  // a SystemExit ends the process in there, with its status
  Py_Exit(1);
}

// Abandoned at the exit (handler_thread.h): the GIL let go when this thread holds it, parked.
[[noreturn]] void Park() {
  if (PyGILState_Check()) PyEval_SaveThread();
  zolclient::ParkForGood();
}

// f(*args), GIL held. A thread that the finalising interpreter ends inside the call stays there,
// abandoned as a daemon thread is, until the process ends: unwinding would release the Python
// objects its callers hold without the GIL, while the interpreter is being torn down.
// The C runtime's exit may have parked the handlers meanwhile (handler_thread.h): then the thread
// lets the GIL go and parks, what the function returned left as it is.
py::object Call(py::handle f, py::handle args) {
  const uint64_t generation = zolclient::ForkGeneration();
  PyObject* r = nullptr;
  zolclient::OutToHost();
  try {
    r = PyObject_Call(f.ptr(), args.ptr(), nullptr);
  } catch (abi::__forced_unwind&) {
    zolclient::ParkForGood();
  }
  if (zolclient::ForkGeneration() != generation) EndForkedChild(r);
  if (!zolclient::BackFromHost()) Park();
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object Find(const std::string& name) {
  auto it = Reg().procs.find(name);
  return it == Reg().procs.end() ? py::object() : it->second;
}

py::object ToPy(ZOL_State* L, const TObject* v) {
  if (!v) return py::none();
  return util::ObjToPy(L, v, nullptr);
}

// The converted parameters as positional arguments.
py::tuple AsArguments(const py::object& params) {
  if (params.is_none()) return py::tuple();
  if (py::isinstance<py::tuple>(params)) return py::reinterpret_borrow<py::tuple>(params);
  if (py::isinstance<py::list>(params) || py::isinstance<py::dict>(params)) return py::tuple(params);
  return py::make_tuple(params);
}

// A procedure or the callback, its answer into result (GIL held); returned() runs as soon as the
// function has returned (or raised).
template <class Returned>
void CallProcedure(Client& client, const ServerRequest& req, TObject* result, Returned returned) {
  ZOL_State* L = req.state();
  const std::string name = util::to_utf8(req.cmd_text());
  py::object f = Find(name);
  bool byName = true;
  if (!f) {
    auto it = Reg().callbacks.find(&client);
    if (it == Reg().callbacks.end()) return;
    f = it->second;
    byName = false;
  }
  const bool ok = Guarded(f, [&] {
    py::object params = ToPy(L, req.entry("CmdParam"));
    py::object answer;
    try {
      answer = Call(f, byName ? AsArguments(params) : py::make_tuple(py::str(name), params));
    } catch (py::error_already_set&) {
      returned();
      throw;
    }
    returned();
    util::to_object_impl(L, answer, result);
  });
  // A half-converted answer is no answer.
  if (!ok) ZOL_FreeObjectContent(L, result);
}

void ServeEcho(Client&, ZOL_Protocol* p, const RequestOrigin&) {
  const int64_t n = p->GetDataLength();
  const std::string text(reinterpret_cast<const char*>(p->GetData()), n > 0 ? size_t(n) : 0);
  NetworkGil gil;
  if (!gil.held()) return;
  py::object echo = Reg().echo;
  Guarded(echo ? py::handle(echo) : py::handle(Py_None), [&] {
    if (echo)
      Call(echo, py::make_tuple(py::str(util::to_utf8(text))));
    else
      Call(py::module_::import("builtins").attr("print"), py::make_tuple(py::str(util::to_utf8("ECHO:" + text))));
  });
}

void ServeClientRequest(Client& client, ZOL_Protocol* p, const RequestOrigin& origin) {
  ZOL_State* L = ZOL_GetGlobalL();
  ServerRequest req(L);
  if (!req.Parse(p->GetData(), p->GetDataLength())) return;
  util::ValueHolder result(L);
  if (!result.get()) return;
  const bool fileCommand = req.ServeFileCommand(result.get());
  const uint64_t generation = zolclient::ForkGeneration();
  // From the handler's return on, the answer is owed as a queued one is, however long building it
  // takes: an end meanwhile still delivers it, and the exit waits for it (exit_ledger.h). Once the
  // exit has closed its count the handler is abandoned as a running one is.
  OwedAnswer owed;
  auto returned = [&] {
    if (owed.held()) return;
    owed = client.owe(origin);
    if (!owed.held()) Park();
  };
  {
    NetworkGil gil;
    if (!gil.held()) return;
    if (req.IsRunningData()) {
      // Handed over, never answered.
      py::object f = Find("RunningData");
      if (f) Guarded(f, [&] { Call(f, py::make_tuple(ToPy(L, req.entry("CmdText")), ToPy(L, req.entry("CmdData")))); });
      return;
    }
    if (!fileCommand) CallProcedure(client, req, result.get(), returned);
    // Forked after the handler returned, while its answer was converted (a key's __str__ that
    // forks): the answer is owed by the parent, on the parent's connection or session, and the
    // child never hands it over. It ends here as a child whose handler returned.
    if (zolclient::ForkGeneration() != generation) EndForkedChild(Py_NewRef(Py_None));
  }
  returned();
  // The answer is a native value now: writing and compressing it keep no Python thread waiting.
  const std::string frame = BuildServerRequestReply(L, *p, req.word(), req.cmd_type(), result.get());
  // Past the C exit's road it is counted in the exit's line, and nothing more of it is done.
  if (!zolclient::EnterStep()) zolclient::ParkForGood();
  client.answer(origin, frame, owed);
}

}  // namespace

void ForgetCallback(const Client* client) {
  if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
  NetworkGil gil;
  if (gil.held()) Reg().callbacks.erase(client);
}

void BindRegisterProc(py::module_& m) {
  SetServerRequestSinks(&ServeEcho, &ServeClientRequest);
  m.def(
      "register_proc",
      [](const std::string& name, py::function f) {
        if (name == "echo") {
          Reg().echo = std::move(f);
          return;
        }
        Reg().procs.erase(name);
        Reg().procs.emplace(name, std::move(f));
      },
      "注册echo、rdo类似的方法，方便调用。*注意：方法名是大小写相关的*。");
}

void BindSetCallback(ClientClass& cls) {
  cls.def(
      "set_callback", [](Client& c, py::function f) { Reg().callbacks[&c] = std::move(f); }, "设置rdo2的回调函数");
}

}  // namespace pyzol
