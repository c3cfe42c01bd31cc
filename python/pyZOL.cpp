#include <pybind11/pybind11.h>

#include "python/async_requests.h"
#include "python/awaitable.h"
#include "python/batch.h"
#include "python/bindings.h"
#include "python/client_binding.h"
#include "python/client_calls.h"
#include "python/client_requests.h"
#include "python/const_module.h"
#include "python/server_requests.h"
#include "python/signal_watch.h"
#include "python/storage.h"
#include "python/value_bridge.h"
#include "python/version_check.h"
#include "net/netlog.h"
#include "runtime/base/failurelog.h"
#include "runtime/docs/excel_impexp.h"

namespace py = pybind11;

#define PYZOL_STR2(x) #x
#define PYZOL_STR(x) PYZOL_STR2(x)
#define PYZOL_COMPILED_PY PYZOL_STR(PY_MAJOR_VERSION) "." PYZOL_STR(PY_MINOR_VERSION)

static void pybind11_init_pyZOL(py::module_& m) {
  ZOL_RegisterExcelImpExp();  // first: the spreadsheet manager of the file requests
  pyzol::RegisterExitHook();
  pyzol::InstallSignalWatch();
  // A day log that cannot be written is told among the module's own log lines.
  ZOL::SetDayLogNotice([](const char* text) { zolnet::Log(spdlog::level::warn, "{}", text); });
  py::options options;  // the display setting comes back as it was when the definition ends
  m.attr("__doc__") = "DelmoraxZOL语言的python接口";
  pyzol::BindValueFunctions(m);
  pyzol::BindRegisterProc(m);
  pyzol::BindCrc32(m);
  pyzol::BindNetwork(m);
  pyzol::BindResultValue(m);
  pyzol::BindAwaitable(m);
  auto client = pyzol::DefineClient(m);
  pyzol::BindClientRequests(client);
  pyzol::BindClientCalls(client);
  pyzol::BindAsyncRequests(client);
  pyzol::BindClientLogin(client);
  // Server requests and stored items.
  pyzol::BindSetCallback(client);
  pyzol::BindStorage(client);
  auto batch = pyzol::DefineBatch(m);
  pyzol::BindBatchCalls(batch);
  pyzol::DefineConst(m);
  // Without pandas the module still loads; the operations that need it say so themselves.
  try {
    util::DataFrame = py::object(py::module_::import("pandas").attr("DataFrame")).release().ptr();
  } catch (py::error_already_set&) {
    util::DataFrame = Py_None;
  }
  pyzol::DefineAsyncPython(m);
}

static PyModuleDef pyzol_module_def;

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_pyZOL() {
  const char* running = Py_GetVersion();
  if (!pyzol::PythonVersionCompatible(running, PYZOL_COMPILED_PY)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 PYZOL_COMPILED_PY, running);
    return nullptr;
  }
  py::detail::get_internals();
  auto m = py::module_::create_extension_module("pyZOL", nullptr, &pyzol_module_def);
  try {
    pybind11_init_pyZOL(m);
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
