#pragma once
// Requests the server sends on its own: echo texts go to the function registered as "echo" (or
// are printed), client requests to a procedure registered by name or to the client's catch-all
// callback, and are answered with the result. The registrations are process-wide, the callback
// belongs to one client; all of them are read and written with the GIL held.
//
// These run on the network thread that delivers frames. Whatever a Python function raises is
// reported through sys.unraisablehook and never ends that thread: the reply then carries nil.
#include <pybind11/pybind11.h>

#include "client/client.h"
#include "python/client_binding.h"

namespace pyzol {

namespace py = pybind11;

// register_proc on the module; installs the handlers every client connection uses.
void BindRegisterProc(py::module_& m);
// set_callback on the Python class.
void BindSetCallback(ClientClass& cls);
// Drops the client's callback (takes the GIL when it can); for the client's destruction.
void ForgetCallback(const Client* client);

}  // namespace pyzol
