// What a client is built from: the configuration record, the INI file, the
// gateway URL, "_ENCODE_" passwords, the server list of the user
// configuration, and the pieces of the CONNECT exchange.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/client_config.h"
#include "client/client_settings.h"
#include "client/deployment.h"
#include "client/password.h"
#include "client/proxy.h"
#include "runtime/text/password.h"
#include "support/tempdir.h"

namespace {

using zolclient::ReadClientIni;

// Binary mode keeps "\n" and "\r\n" exactly as the caller wrote them on every platform. The
// temporary stream is destroyed at the end of its statement, which flushes and closes the file, so
// the returned path can be read at once.
std::string Write(const zoltest::TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.Path(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Turns the outcome of a read into text that can be compared. Only std::runtime_error is caught,
// so an exception of another kind escapes and fails the calling test, and a read that succeeds
// yields a marker that matches none of the expected messages.
std::string RuntimeMessage(const std::string& path) {
  try {
    ReadClientIni(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// A bare record differs from one read out of an empty INI file: heartbeat is 0 here, while
// ReadClientIni gives 60.
TEST(ClientConfig, NewRecordDefaults) {
  VqClientConfig c;
  EXPECT_EQ(c.port, 443);
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.home, ".");
  EXPECT_EQ(c.heartbeat, 0);
  EXPECT_EQ(c.proxy_port, 0);
  // Pointers to the fields are listed because an initializer list of strings would hold copies.
  for (const std::string* t :
       {&c.user, &c.password, &c.proxy_host, &c.proxy_user, &c.proxy_password, &c.http_url, &c.http_remote})
    EXPECT_TRUE(t->empty());
}

TEST(ClientIni, EveryKeyRead) {
  zoltest::TempDir dir;
  // The top-level keys must come before "[proxy]": ip, port, user and password occur in both
  // places, and the section a line stands in decides which field it fills.
  const std::string path = Write(dir, "c.ini",
                                 "user=alice\npassword=" + EncodePasswordHexEx("s3cret") +
                                     "\nip=10.1.2.3\nport=8443\nhome=/data\nheartbeat=15\n"
                                     "[proxy]\nip=proxy.local\nport=3128\nuser=pu\npassword=_ENCODE_00\n");
  VqClientConfig c = ReadClientIni(path);
  EXPECT_EQ(c.user, "alice");
  EXPECT_EQ(c.password, "s3cret");
  EXPECT_EQ(c.host, "10.1.2.3");
  EXPECT_EQ(c.port, 8443);
  EXPECT_EQ(c.home, "/data");
  EXPECT_EQ(c.heartbeat, 15);
  EXPECT_EQ(c.proxy_host, "proxy.local");
  EXPECT_EQ(c.proxy_port, 3128);
  EXPECT_EQ(c.proxy_user, "pu");
  EXPECT_EQ(c.proxy_password, "_ENCODE_00");  // the proxy password is never decoded
  EXPECT_TRUE(c.http_url.empty());
}

// Keys and section names match in any case, and a space before a number is accepted. A value that
// is not a whole number leaves the default: "abc" gives port 443, and "1.5" gives proxy port 0,
// not 1. An explicit heartbeat=0 is kept and not replaced by 60.
TEST(ClientIni, DefaultsCaseAndNumbers) {
  struct Case {
    std::string text;
    int port, proxyPort, heartbeat;
    std::string host, proxyHost;
  } cases[] = {
      {"", 443, 0, 60, zolclient::DefaultServerHost(), ""},
      {"PORT=abc\nHeartBeat=x\n", 443, 0, 60, zolclient::DefaultServerHost(), ""},
      {"Port= 80\n", 80, 0, 60, zolclient::DefaultServerHost(), ""},
      {"IP=h\n[PROXY]\nIP=p\nPORT=12\n", 443, 12, 60, "h", "p"},
      {"heartbeat=0\n[Proxy]\nport=1.5\n", 443, 0, 0, zolclient::DefaultServerHost(), ""},
  };
  zoltest::TempDir dir;
  for (const auto& c : cases) {
    // Every case rewrites the same file; opening it for output truncates it, so no key of an
    // earlier case survives.
    VqClientConfig cfg = ReadClientIni(Write(dir, "c.ini", c.text));
    EXPECT_EQ(cfg.port, c.port) << c.text;
    EXPECT_EQ(cfg.proxy_port, c.proxyPort) << c.text;
    EXPECT_EQ(cfg.heartbeat, c.heartbeat) << c.text;
    EXPECT_EQ(cfg.host, c.host) << c.text;
    EXPECT_EQ(cfg.proxy_host, c.proxyHost) << c.text;
    EXPECT_EQ(cfg.home, ".");
  }
}

TEST(ClientIni, Errors) {
  zoltest::TempDir dir;
  const std::string missing = dir.Path("none.ini");
  EXPECT_EQ(RuntimeMessage(missing), "can't found " + missing + "!");
  // Keys that differ only in case are the same key, so "user" and "USER" collide.
  const std::string dup = Write(dir, "dup.ini", "user=a\nUSER=b\n");
  const std::string msg = RuntimeMessage(dup);
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows the
  // prefix is left open.
  EXPECT_EQ(msg.rfind("parse " + dup + " error:", 0), 0u) << msg;
  EXPECT_NE(msg.find("duplicate key"), std::string::npos) << msg;
  // A directory exists but cannot be read as a file.
  EXPECT_EQ(RuntimeMessage(dir.path()).rfind("parse " + dir.path() + " error:", 0), 0u);
  const std::string bad = Write(dir, "bad.ini", "[proxy\nip=1\n");
  EXPECT_EQ(RuntimeMessage(bad).rfind("parse " + bad + " error:", 0), 0u);
}

// The text before the plus becomes the remote name in lower case, and the rest, with its port and
// query, is the URL. Without a plus the remote name is empty.
TEST(GatewayUrl, RemoteNameBeforePlus) {
  struct Case {
    const char* text;
    const char* url;
    const char* remote;
  } cases[] = {
      {"https://gw.example.com/zol", "https://gw.example.com/zol", ""},
      {"desk+https://gw.example.com:8443/zol?a=1", "https://gw.example.com:8443/zol?a=1", "desk"},
      {"DESK+http://10.0.0.1/p", "http://10.0.0.1/p", "desk"},
  };
  for (const auto& c : cases) {
    zolclient::GatewayUrl g = zolclient::ParseGatewayUrl(c.text);
    EXPECT_EQ(g.url, c.url) << c.text;
    EXPECT_EQ(g.remote, c.remote) << c.text;
  }
  // std::invalid_argument derives from std::logic_error, so a handler for std::runtime_error, such
  // as the one in RuntimeMessage, would not catch it.
  EXPECT_THROW(zolclient::ParseGatewayUrl("no url at all"), std::invalid_argument);
  EXPECT_THROW(zolclient::ParseGatewayUrl(""), std::invalid_argument);
}

// Pieces of all matching lines are joined in file order, and empty pieces count: ";a;;b;" gives
// five. Only "\n" ends a line, so a "\r" stays on the last piece. The key must start its line, and
// "EventList=" gives one empty piece where a missing key gives none.
TEST(ServerList, PiecesOfEventListLines) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"x=1\neventlist=a;b\nEventList=c", {"a", "b", "c"}},
      {"EVENTLIST=;a;;b;", {"", "a", "", "b", ""}},
      {"EventList=a;b\r\nother", {"a", "b\r"}},
      {"EventList=", {""}},
      {" EventList=a\nEventLis=b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(zolclient::ServerList(c.text), c.pieces) << c.text;
}

// Text without the exact upper-case prefix comes back unchanged, as does the bare prefix. A single
// byte is not mixed with anything, so 41 is "A"; 0103 gives the bytes 2 and 1.
TEST(Password, DecodeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"_ENCODE_", "_ENCODE_"},
      {"_ENCODE_41", "A"},
      // Two bytes x, y come back as (y ^ x, x).
      {"_ENCODE_0103", std::string{char(0x03 ^ 0x01), char(0x01)}},
      {"_encode_0103", "_encode_0103"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::DecodePasswordHexEx(c.in), c.out) << c.in;
  // An odd number of digits and a character that is not hex are both refused.
  EXPECT_THROW(util::DecodePasswordHexEx("_ENCODE_123"), std::invalid_argument);
  EXPECT_THROW(util::DecodePasswordHexEx("_ENCODE_zz"), std::invalid_argument);
  EXPECT_EQ(util::DecodePassword("q"), "q");
}

// The runtime's scramble is what configurations hold; the client's decoder
// undoes it. The runtime's own decoder differs at the edges: it decodes the
// bare prefix to an empty text and reads bad hex leniently, where the client
// keeps the bare prefix and refuses bad hex.
TEST(Password, ClientDecoderAgainstRuntimeScramble) {
  // The samples have odd and even lengths, and one holds bytes above 0x7f, where a signed char
  // could go wrong.
  for (std::string plain :
       {std::string("s"), std::string("pw"), std::string("s3cret!"), std::string("\x01\xff\x80 z")}) {
    EXPECT_EQ(util::DecodePasswordHexEx(EncodePasswordHexEx(plain)), plain);
    EXPECT_EQ(util::DecodePassword(EncodePassword(plain)), plain);
  }
  // Both decoders share one name: the leading :: picks the runtime's, util:: the client's.
  EXPECT_EQ(::DecodePasswordHexEx("_ENCODE_"), "");
  EXPECT_EQ(util::DecodePasswordHexEx("_ENCODE_"), "_ENCODE_");
  EXPECT_NO_THROW(::DecodePasswordHexEx("_ENCODE_123"));
  EXPECT_THROW(util::DecodePasswordHexEx("_ENCODE_123"), std::invalid_argument);
}

// Inputs of one, two and three bytes cover both padding lengths and none. The last sample passes
// its length, since otherwise the string would stop before its zero byte.
TEST(Proxy, Base64) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},        {"a", "YQ=="},         {"ab", "YWI="},
               {"abc", "YWJj"}, {"user:", "dXNlcjo="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) EXPECT_EQ(base64::to_base64(c.in), c.out) << c.in;
}

TEST(Proxy, ConnectRequestText) {
  VqClientConfig c;
  c.host = "zol.example";
  c.port = 443;
  // The blank line that ends the request is left off, so that the authorization header can be put
  // before it.
  const std::string head =
      "CONNECT zol.example:443 HTTP/1.1\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
      "Host: zol.example:443\r\nProxy-Connection: Keep-Alive\r\n";
  EXPECT_EQ(zolproxy::ConnectRequest(c), head + "\r\n");
  c.proxy_user = "user";
  // A user without a password still sends the colon: the header encodes "user:".
  EXPECT_EQ(zolproxy::ConnectRequest(c), head + "Proxy-Authorization: Basic dXNlcjo=\r\n\r\n");
  c.proxy_password = "pw";
  EXPECT_EQ(zolproxy::ConnectRequest(c), head + "Proxy-Authorization: Basic dXNlcjpwdw==\r\n\r\n");
}

// Success goes by how the status begins, so "2000" passes, and the protocol name matches in any
// case. "HTTP/2 200" still fails, with 200 as its code. A line with no status field counts as 407,
// while one that is not a number gives 0. Messages follow from the code, not from the words in the
// line.
TEST(Proxy, StatusLineOutcome) {
  struct Case {
    const char* line;
    bool success;
    int code;
    const char* message;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r", true, 0, ""},
      {"http/1.0 200 Connection established", true, 0, ""},
      {"HTTP/1.1 2000 x", true, 0, ""},
      {"HTTP/1.1 403 Forbidden\r", false, 403, "Proxy error"},
      {"HTTP/1.1 407 anything at all", false, 407, "Proxy Authentication Required"},
      {"HTTP/1.0   401   Unauthorized", false, 401, "Unauthorized"},
      {"garbage", false, 407, "Proxy Authentication Required"},
      {"HTTP/1.1 abc", false, 0, ""},
      {"HTTP/1.1 -5x", false, -5, "Proxy error"},
      {"HTTP/2 200", false, 200, "Proxy error"},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that never sets it fails the check.
    bool success = !c.success;
    boost::system::error_code ec = zolproxy::StatusOutcome(c.line, &success);
    EXPECT_EQ(success, c.success) << c.line;
    if (c.success) continue;
    EXPECT_EQ(ec.value(), c.code) << c.line;
    // Comparing addresses demands the proxy category object itself, since a number such as 407 has
    // meaning only within its category.
    EXPECT_EQ(&ec.category(), &vqnet_proxy_cat) << c.line;
    if (c.code) { EXPECT_EQ(ec.message(), c.message) << c.line; }
  }
  EXPECT_STREQ(vqnet_proxy_cat.name(), "proxy");
}

}  // namespace
