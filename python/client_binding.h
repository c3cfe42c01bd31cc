#pragma once
// The Python face of the client's construction, login state and network
// threads. The rest of the Client class is bound on the class object that
// DefineClient returns.
#include <memory>

#include <pybind11/pybind11.h>

#include "client/client.h"

namespace pyzol {

// Destroys a Client: its connection is released with the GIL released (a
// dispatch in progress may wait for the GIL), the rest with the GIL held. A
// client whose server-request handler is still running is destroyed on that
// handler's thread once the handler returns; nothing waits for it here.
struct ClientDeleter {
  void operator()(Client* client) const;
};

using ClientHolder = std::unique_ptr<Client, ClientDeleter>;
using ClientClass = pybind11::class_<Client, ClientHolder>;

// Class "Client" with its five constructors.
ClientClass DefineClient(pybind11::module_& m);
// login, is_logined, is_closed, logout, server_list, TEST_disconnect,
// TEST_block_ip, last_error and the attribute userConfig.
void BindClientLogin(ClientClass& cls);
// start_network_threads.
void BindNetwork(pybind11::module_& m);
// The exit hook that shuts the network service down.
void RegisterExitHook();

}  // namespace pyzol
