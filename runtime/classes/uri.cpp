/*
 * Takes a URI text apart into separate strings and joins them again. SetURI clears the fields,
 * normalizes the text, cuts query and fragment off the end, then peels authority and path off the
 * front; each cut shortens the remainder the next one works on, so their order matters. GetFullURI
 * and GetPathAndParams read the separate fields and not URI, so a caller may change fields between
 * parsing and rebuilding.
 */
#include "runtime/classes/uri.h"

#include <strings.h>

#include "runtime/text/mbchar.h"

TZOLURI::TZOLURI(const char* text) {
  if (text && *text) SetURI(text);
}

void TZOLURI::NormalizePath(std::string& s) {
  size_t i = 0;
  const size_t colon = s.find(':');
  if (colon != std::string::npos) {
    i = colon + 1;
    auto slashLike = [&](size_t k) { return k < s.size() && (s[k] == '/' || s[k] == '\\'); };
    if (slashLike(colon + 1) && slashLike(colon + 2)) i = colon + 3;
  }
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // A trail byte can equal '\\', so the pair is skipped whole; a lead byte at the very end takes
    // i past the size, which the loop test allows.
    if (IsLeadChar(c)) {
      i += 2;
      continue;
    }
    if (c == '?' || c == '#') break;
    if (c == '\\') s[i] = '/';
    ++i;
  }
}

std::string TZOLURI::Fetch(std::string& source, char delimiter) {
  const size_t at = source.find(delimiter);
  std::string head;
  if (at == std::string::npos) {
    head.swap(source);
  } else {
    head = source.substr(0, at);
    source.erase(0, at + 1);
  }
  return head;
}

// Query and fragment off the end of rest: Params up to a '#', Fragment after it.
void TZOLURI::SplitQuery(std::string& rest) {
  const size_t q = rest.find('?');
  if (q != std::string::npos) {
    Params = rest.substr(q + 1);
    rest.erase(q);
    const size_t h = Params.find('#');
    if (h != std::string::npos) {
      Fragment = Params.substr(h + 1);
      Params.erase(h);
    }
    return;
  }
  const size_t h = rest.find('#');
  if (h != std::string::npos) {
    Fragment = rest.substr(h + 1);
    rest.erase(h);
  }
}

void TZOLURI::SetURI(const char* text) {
  URI = text ? text : "";
  NormalizePath(URI);
  Document.clear();
  Scheme.clear();
  Port.clear();
  Path.clear();
  Host.clear();
  Fragment.clear();
  UserName.clear();
  Password.clear();
  Params.clear();
  IsIPv6 = 0;

  std::string rest = URI;
  const size_t sep = rest.find("://");
  // Without "://" the text is relative and Host stays empty: "a/b.htm?x=1" gives Path "a/",
  // Document "b.htm" and Params "x=1".
  if (sep == std::string::npos) {
    SplitQuery(rest);
    const size_t slash = rest.rfind('/');
    if (slash != std::string::npos) {
      Path = rest.substr(0, slash + 1);
      rest.erase(0, slash + 1);
    }
    Document = rest;
    return;
  }

  Scheme = rest.substr(0, sep);
  rest.erase(0, sep + 3);
  SplitQuery(rest);
  std::string authority = Fetch(rest, '/');

  // The last '@' counts, so "u:p@q@h" gives Password "p@q" and Host "h".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = authority.substr(0, at);
    authority.erase(0, at + 1);
    UserName = Fetch(userInfo, ':');
    Password = UserName.empty() ? std::string() : userInfo;
  }

  // Brackets are tested before any cut at ':', since the address has colons itself. "[::1]:8080"
  // leaves "[::1" and ":8080"; the second Fetch drops the colon, and "8080" remains as Port.
  const size_t open = authority.find('[');
  const size_t close = authority.find(']');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    std::string bracketed = Fetch(authority, ']');
    Host = bracketed.substr(bracketed.find('[') + 1);
    Fetch(authority, ':');
    IsIPv6 = 1;
  } else {
    Host = Fetch(authority, ':');
  }
  Port = authority;

  // Fetch consumed the slash after the authority, so it is put back: "a/b.htm" becomes Path "/a/"
  // and Document "b.htm".
  const size_t slash = rest.rfind('/');
  if (slash != std::string::npos) {
    Path = "/" + rest.substr(0, slash + 1);
    rest.erase(0, slash + 1);
  } else {
    Path = "/";
  }
  Document = rest;
}

std::string TZOLURI::GetPathAndParams() const {
  std::string s = Path + Document;
  if (!Params.empty()) {
    s += '?';
    s += Params;
  }
  return s;
}

namespace {
// The port a scheme implies, left out of the rebuilt text.
bool DefaultPort(const std::string& scheme, const std::string& port) {
  // The scheme matches in either case, the port as exact text, so "080" would be kept.
  return (strcasecmp(scheme.c_str(), "HTTP") == 0 && port == "80") ||
         (strcasecmp(scheme.c_str(), "HTTPS") == 0 && port == "443") ||
         (strcasecmp(scheme.c_str(), "FTP") == 0 && port == "21");
}
}  // namespace

std::string TZOLURI::GetFullURI(int flags) const {
  if (Scheme.empty() || Host.empty()) return std::string();
  std::string s = Scheme + "://";
  if (!UserName.empty() && (flags & 1)) {
    s += UserName;
    if (!Password.empty()) {
      s += ':';
      s += Password;
    }
    s += '@';
  }
  if (IsIPv6 == 1) {
    s += '[';
    s += Host;
    s += ']';
  } else {
    s += Host;
  }
  if (!Port.empty() && !DefaultPort(Scheme, Port)) {
    s += ':';
    s += Port;
  }
  s += GetPathAndParams();
  if (!Fragment.empty() && (flags & 2)) {
    s += '#';
    s += Fragment;
  }
  return s;
}
