#pragma once
// The request core of a Client as Python calls it: exec with its settings, admin, the
// background-run list and stop, and the default service. Waits and network calls run with the
// GIL released; Python objects are read and results decoded with it held.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "client/client.h"
#include "python/client_binding.h"
#include "python/result_value.h"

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

struct ExecSettings {
  std::string service, stock, cycle, resultname;
  int timeout = 0, bgrun = 0, nday = 0;
  py::object time, rate, rateday, precision, reportmode, emptymode, viewpoint;
};

std::unique_ptr<VqResultValue> Exec(Client& client, const std::string& code, const ExecSettings& s);
std::string Admin(Client& client, const std::string& text);
py::list ListBgrun(Client& client);
int StopBgrun(Client& client, double handle);
std::string DefaultService(Client& client, py::handle service);

// exec, admin, list_bgrun, stop_bgrun and default_service on the Python class.
void BindClientRequests(ClientClass& cls);

}  // namespace pyzol
