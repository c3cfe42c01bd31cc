/*
 * Turns text into checked settings: a port number, a gateway URL, an INI file and a list of
 * servers. The INI reader passes both of its ports through the range check, while the URL parser
 * and the list splitter stand alone. No state is kept between calls. Failures leave as exceptions,
 * but an absent key just takes a default.
 */
#include "client/client_settings.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "client/deployment.h"
#include "client/password.h"

namespace zolclient {

namespace {

// As the tree's key order this makes Port and port one key, for lookups and for the INI reader's
// duplicate check alike.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

using Tree = boost::property_tree::basic_ptree<std::string, std::string, CaseInsensitiveLess>;

template <class T>
T Number(const Tree& tree, const char* path, T fallback) {
  // The optional is empty both for a missing key and for text that doesn't convert to T, so
  // port=abc gives the fallback.
  return tree.get_optional<T>(path).value_or(fallback);
}

}  // namespace

int CheckedPort(long long value, const char* name) {
  if (value < 0 || value > 65535)
    throw std::invalid_argument(std::string(name) + " " + std::to_string(value) + " is outside 0-65535");
  return int(value);
}

GatewayUrl ParseGatewayUrl(const std::string& text) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) throw std::bad_alloc();
  // The scheme is a name of the caller's choosing joined to http or https.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) throw std::invalid_argument(std::string("invalid URL: ") + curl_url_strerror(rc));
  char* scheme = nullptr;
  std::string s;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
    s = scheme;
    curl_free(scheme);
  }
  for (char& c : s) c = char(tolower((unsigned char)c));
  GatewayUrl out;
  const size_t plus = s.find('+');
  if (plus == std::string::npos) {
    out.url = text;
    return out;
  }
  out.remote = s.substr(0, plus);
  // For a scheme Foo+https, plus is 3: remote becomes foo and url starts at offset 4 of the text,
  // with the h of https.
  out.url = text.substr(std::min(text.size(), plus + 1));
  return out;
}

VqClientConfig ReadClientIni(const std::string& path) {
  boost::system::error_code ec;
  // A status query that fails counts as a missing path instead of throwing a filesystem error.
  if (!boost::filesystem::exists(path, ec) || ec) throw std::runtime_error("can't found " + path + "!");
  Tree tree;
  try {
    boost::property_tree::ini_parser::read_ini(path, tree);
  } catch (const boost::property_tree::ptree_error& e) {
    throw std::runtime_error("parse " + path + " error:" + e.what());
  }
  VqClientConfig c;
  c.user = tree.get<std::string>("user", "");
  c.password = util::DecodePasswordHexEx(tree.get<std::string>("password", ""));
  c.host = tree.get<std::string>("ip", DefaultServerHost());
  c.port = CheckedPort(Number(tree, "port", 443), "port");
  c.home = tree.get<std::string>("home", ".");
  // A dot in a path steps into a section, so this is ip under [proxy]; when it is empty, the
  // connector goes straight to the host.
  c.proxy_host = tree.get<std::string>("proxy.ip", "");
  c.proxy_port = CheckedPort(Number(tree, "proxy.port", 0), "proxy.port");
  c.proxy_user = tree.get<std::string>("proxy.user", "");
  c.proxy_password = tree.get<std::string>("proxy.password", "");
  c.heartbeat = Number(tree, "heartbeat", 60);
  return c;
}

std::vector<std::string> ServerList(const std::string& userConfig) {
  static const std::string prefix = "EventList=";
  std::vector<std::string> out;
  size_t start = 0;
  while (start < userConfig.size()) {
    size_t end = userConfig.find('\n', start);
    if (end == std::string::npos) end = userConfig.size();
    const std::string line = userConfig.substr(start, end - start);
    if (line.size() >= prefix.size() && strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) == 0) {
      size_t from = prefix.size();
      for (;;) {
        const size_t semi = line.find(';', from);
        // EventList=a;;b gives a, an empty piece and b; a bare EventList= gives one empty piece.
        out.push_back(line.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
        if (semi == std::string::npos) break;
        from = semi + 1;
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace zolclient
