#include "python/client_binding.h"

#include <chrono>

#include <boost/asio/post.hpp>

#include "client/client_settings.h"
#include "client/handler_thread.h"
#include "client/http_gateway.h"
#include "client/io_service.h"
#include "client/process_exit.h"
#include "python/gil_release.h"
#include "python/signal_watch.h"
#include "python/server_requests.h"
#include "runtime/value/lstate.h"

namespace py = pybind11;

namespace pyzol {

void ClientDeleter::operator()(Client* client) const {
  if (!client) return;
  // Dropped by a Python function serving one of its own server requests: releasing the
  // connection here would wait for the dispatch this thread is in. Once the request is
  // answered, an "io" thread does it after that dispatch.
  if (client->after_serving([client] { boost::asio::post(IOS().ios, [client] { ClientDeleter()(client); }); })) return;
  if (Py_IsInitialized() && PyGILState_Check()) {
    // Not py::gil_scoped_release: taking the GIL back may end this thread (the interpreter
    // finalises), and that unwind may not leave a noexcept destructor.
    ReleasedGil unlocked;
    client->bye_tasks();
    client->release_connection();
  } else {
    client->bye_tasks();
    client->release_connection();
  }
  ForgetCallback(client);
  // A handler of this client running on its own thread may use the client until it returns,
  // however long that is: the client is destroyed there, once it has returned.
  if (zolclient::ForgetHandlers(client, [client] { delete client; })) return;
  delete client;
}

namespace {

ClientHolder Own(Client* c) { return ClientHolder(c); }

int Port(long long port) { return zolclient::CheckedPort(port, "port"); }
int ProxyPort(long long port) { return zolclient::CheckedPort(port, "proxy_port"); }

const char* kDocHostPort =
    "__init__(self: pyZOL.Client, user: str, password: str, host: str, port: int) -> None\n"
    "\n"
    "构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。\n"
    "\n"
    "Parameters:\n"
    "    user: 用户名\n"
    "    password: 密码，可以是\"_ENCODE_\"加十六进制的加密形式\n"
    "    host: 服务器地址\n"
    "    port: 服务器端口\n";

const char* kDocProxy =
    "__init__(self: pyZOL.Client, user: str, password: str, host: str, port: int, proxy_host: str, "
    "proxy_port: int) -> None\n"
    "\n"
    "构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。\n"
    "\n"
    "Parameters:\n"
    "    user: 用户名\n"
    "    password: 密码，可以是\"_ENCODE_\"加十六进制的加密形式\n"
    "    host: 服务器地址\n"
    "    port: 服务器端口\n"
    "    proxy_host: HTTP代理地址\n"
    "    proxy_port: HTTP代理端口\n";

const char* kDocProxyAuth =
    "__init__(self: pyZOL.Client, user: str, password: str, host: str, port: int, proxy_host: str, "
    "proxy_port: int, proxy_user: str, proxy_password: str) -> None\n"
    "\n"
    "构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。\n"
    "\n"
    "Parameters:\n"
    "    user: 用户名\n"
    "    password: 密码，可以是\"_ENCODE_\"加十六进制的加密形式\n"
    "    host: 服务器地址\n"
    "    port: 服务器端口\n"
    "    proxy_host: HTTP代理地址\n"
    "    proxy_port: HTTP代理端口\n"
    "    proxy_user: HTTP代理用户名\n"
    "    proxy_password: HTTP代理密码\n";

const char* kDocGateway =
    "__init__(self: pyZOL.Client, url: str, user: str, password: str, proxy_host: str, proxy_port: int, "
    "proxy_user: str, proxy_password: str) -> None\n"
    "\n"
    "构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。\n"
    "\n"
    "Parameters:\n"
    "    url: HTTP网关地址\n"
    "    user: 用户名\n"
    "    password: 密码，可以是\"_ENCODE_\"加十六进制的加密形式\n"
    "    proxy_host: HTTP代理地址\n"
    "    proxy_port: HTTP代理端口\n"
    "    proxy_user: HTTP代理用户名\n"
    "    proxy_password: HTTP代理密码\n";

const char* kDocIni =
    "__init__(self: pyZOL.Client, ini: str) -> None\n"
    "\n"
    "构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。\n"
    "\n"
    "Parameters:\n"
    "    ini: INI配置文件名\n";

}  // namespace

ClientClass DefineClient(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  using S = const std::string&;
  ClientClass cls(m, "Client");
  // Each parameter carries the name its documentation line gives it, so that keyword calls select the form.
  // Ports come as wide as Python gives them: a value outside 0-65535 is refused, not wrapped.
  using P = long long;
  cls.def(
      py::init([](S user, S password, S host, P port) { return Own(new Client(user, password, host, Port(port))); }),
      kDocHostPort, py::arg("user"), py::arg("password"), py::arg("host"), py::arg("port"));
  cls.def(py::init([](S user, S password, S host, P port, S proxyHost, P proxyPort) {
            return Own(new Client(user, password, host, Port(port), proxyHost, ProxyPort(proxyPort)));
          }),
          kDocProxy, py::arg("user"), py::arg("password"), py::arg("host"), py::arg("port"), py::arg("proxy_host"),
          py::arg("proxy_port"));
  cls.def(py::init([](S user, S password, S host, P port, S proxyHost, P proxyPort, S proxyUser, S proxyPassword) {
            return Own(new Client(user, password, host, Port(port), proxyHost, ProxyPort(proxyPort), proxyUser,
                                  proxyPassword));
          }),
          kDocProxyAuth, py::arg("user"), py::arg("password"), py::arg("host"), py::arg("port"), py::arg("proxy_host"),
          py::arg("proxy_port"), py::arg("proxy_user"), py::arg("proxy_password"));
  cls.def(py::init([](S url, S user, S password, S proxyHost, P proxyPort, S proxyUser, S proxyPassword) {
            return Own(new Client(url, user, password, proxyHost, ProxyPort(proxyPort), proxyUser, proxyPassword));
          }),
          kDocGateway, py::arg("url"), py::arg("user"), py::arg("password"), py::arg("proxy_host"),
          py::arg("proxy_port"), py::arg("proxy_user"), py::arg("proxy_password"));
  cls.def(py::init([](S ini) { return Own(new Client(ini)); }), kDocIni, py::arg("ini"));
  return cls;
}

void BindClientLogin(ClientClass& cls) {
  cls.def(
      "login",
      [](Client& c) {
        SignalWatch watch;
        int logined;
        {
          ReleasedGil nogil;
          logined = c.login();
          // This thread builds its requests in an interpreter state of its own: made at login,
          // not inside the first request.
          if (logined) ZOL_GetGlobalL();
        }
        watch.Rethrow();
        return logined;
      },
      "登录，返回1表示登录成功，失败返回0，原因由last_error()以[错误码, 错误信息]给出");
  cls.def("is_logined", &Client::is_logined, "是否已经登录");
  cls.def("is_closed", &Client::is_closed, "是否已经关闭连接");
  cls.def(
      "logout",
      [](Client& c) {
        ReleasedGil nogil;
        return c.logout();
      },
      "注销；此时仍在进行的登录随之结束，返回0，last_error()为[-1, \"login cancelled by logout.\"]");
  cls.def(
      "server_list",
      [](Client& c) {
        py::list out;
        for (const auto& piece : c.server_list()) out.append(py::str(piece));
        return out;
      },
      "返回服务节点列表");
  cls.def("TEST_disconnect", [](Client& c) {
    ReleasedGil nogil;
    c.TEST_disconnect();
  });
  cls.def("TEST_block_ip", &Client::TEST_block_ip);
  cls.def("last_error", [](Client& c) {
    const auto e = c.last_error();
    py::list out;
    out.append(e.first);
    out.append(py::str(e.second));
    return out;
  });
  cls.def_property_readonly("userConfig", [](Client& c) { return py::str(c.user_config()); });
}

void BindNetwork(py::module_& m) { m.def("start_network_threads", &start_network_threads, "启动网络处理线程"); }

void RegisterExitHook() {
  // The "io" threads may be waiting for the GIL: it is released while they are joined.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    MarkInterpreterExit();
    py::gil_scoped_release unlocked;
    // What ended sessions still owe their peers goes within the exit's one bound before the
    // network service stops.
    zolclient::RunExit(zolclient::ExitRoad::kInterpreter);
    shutdown_ios(false);
    // A running handler is not waited for (it may never end): it is abandoned as a daemon thread
    // is, and what it has not answered yet goes unanswered, as every request in flight does
    // when the connections close with the process.
    zolclient::StopHandlers();
  }));
}

}  // namespace pyzol
