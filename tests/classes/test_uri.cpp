// The URI class: every field and the rebuilt texts for a table of hand-parsed
// URIs (backslashes, GBK bytes, brackets, default ports, the plain form), and
// well-formed URLs against Python's urllib.parse (tests/tools/gen_uri_vectors.py).
#include <gtest/gtest.h>
#include <strings.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/classes/uri.h"
#include "support/test_data.h"

namespace {

// One input with the value expected in each public field of TZOLURI after parsing. Rows are filled
// by position, so a new member has to be added at the same place in every row.
struct UriCase {
  const char* text;
  const char* document;
  const char* scheme;
  // The input after its backslashes are turned into slashes. Default ports, user data and the
  // fragment all stay in it, unlike in the rebuilt texts.
  const char* uri;
  // Kept as text, without the colon, and empty when none is given. As no number is made of it, 080
  // differs from 80 and is not left out of the rebuilt text.
  const char* port;
  // Reaches up to and including the last slash, and document takes the rest: /a/b/file.html gives
  // /a/b/ and file.html. A URI with a host but no path gets a single slash.
  const char* path;
  // Without a proper bracket pair the first colon ends the host, so [::1 gives the host [ and the
  // port :1.
  const char* host;
  const char* fragment;
  const char* user;
  // The last @ ends the user data and the first colon in it ends the name: u:p:q@h gives u and
  // p:q, and a@b@h gives the user a@b.
  const char* password;
  const char* params;
  // Host is stored without its brackets, and this flag makes GetFullURI put them back.
  int ipv6;
  // The index is a set of two bits: 1 adds the user data and 2 adds the fragment, so 3 gives both.
  const char* full[4];  // GetFullURI (0) to (3)
};

const UriCase kCases[] = {
    {"http://user:pw@Host.example:8080/a/b/file.html?x=1&y=2#frag",
     "file.html",
     "http",
     "http://user:pw@Host.example:8080/a/b/file.html?x=1&y=2#frag",
     "8080",
     "/a/b/",
     "Host.example",
     "frag",
     "user",
     "pw",
     "x=1&y=2",
     0,
     {"http://Host.example:8080/a/b/file.html?x=1&y=2", "http://user:pw@Host.example:8080/a/b/file.html?x=1&y=2",
      "http://Host.example:8080/a/b/file.html?x=1&y=2#frag",
      "http://user:pw@Host.example:8080/a/b/file.html?x=1&y=2#frag"}},
    // Only the exact default port text is left out, the scheme in any case.
    {"HTTP://h:80/x",
     "x",
     "HTTP",
     "HTTP://h:80/x",
     "80",
     "/",
     "h",
     "",
     "",
     "",
     "",
     0,
     {"HTTP://h/x", "HTTP://h/x", "HTTP://h/x", "HTTP://h/x"}},
    {"http://h:080/x",
     "x",
     "http",
     "http://h:080/x",
     "080",
     "/",
     "h",
     "",
     "",
     "",
     "",
     0,
     {"http://h:080/x", "http://h:080/x", "http://h:080/x", "http://h:080/x"}},
    {"ftp://h:21",
     "",
     "ftp",
     "ftp://h:21",
     "21",
     "/",
     "h",
     "",
     "",
     "",
     "",
     0,
     {"ftp://h/", "ftp://h/", "ftp://h/", "ftp://h/"}},
    {"https://h:80/",
     "",
     "https",
     "https://h:80/",
     "80",
     "/",
     "h",
     "",
     "",
     "",
     "",
     0,
     {"https://h:80/", "https://h:80/", "https://h:80/", "https://h:80/"}},
    {"https://[::1]:443/p/",
     "",
     "https",
     "https://[::1]:443/p/",
     "443",
     "/p/",
     "::1",
     "",
     "",
     "",
     "",
     1,
     {"https://[::1]/p/", "https://[::1]/p/", "https://[::1]/p/", "https://[::1]/p/"}},
    // No ':' after the ']': no port, and what stood there is gone.
    {"ftp://[fe80::1]junk/d",
     "d",
     "ftp",
     "ftp://[fe80::1]junk/d",
     "",
     "/",
     "fe80::1",
     "",
     "",
     "",
     "",
     1,
     {"ftp://[fe80::1]/d", "ftp://[fe80::1]/d", "ftp://[fe80::1]/d", "ftp://[fe80::1]/d"}},
    // A '[' without ']' (or after it) is no bracketed host.
    {"http://[::1/x",
     "x",
     "http",
     "http://[::1/x",
     ":1",
     "/",
     "[",
     "",
     "",
     "",
     "",
     0,
     {"http://[::1/x", "http://[::1/x", "http://[::1/x", "http://[::1/x"}},
    {"http://]x[:5/",
     "",
     "http",
     "http://]x[:5/",
     "5",
     "/",
     "]x[",
     "",
     "",
     "",
     "",
     0,
     {"http://]x[:5/", "http://]x[:5/", "http://]x[:5/", "http://]x[:5/"}},
    // An empty user name takes the password with it.
    {"http://:pw@h/",
     "",
     "http",
     "http://:pw@h/",
     "",
     "/",
     "h",
     "",
     "",
     "",
     "",
     0,
     {"http://h/", "http://h/", "http://h/", "http://h/"}},
    {"http://u@h",
     "",
     "http",
     "http://u@h",
     "",
     "/",
     "h",
     "",
     "u",
     "",
     "",
     0,
     {"http://h/", "http://u@h/", "http://h/", "http://u@h/"}},
    {"http://a@b@h:1/",
     "",
     "http",
     "http://a@b@h:1/",
     "1",
     "/",
     "h",
     "",
     "a@b",
     "",
     "",
     0,
     {"http://h:1/", "http://a@b@h:1/", "http://h:1/", "http://a@b@h:1/"}},
    {"https://u:p:q@h/#f",
     "",
     "https",
     "https://u:p:q@h/#f",
     "",
     "/",
     "h",
     "f",
     "u",
     "p:q",
     "",
     0,
     {"https://h/", "https://u:p:q@h/", "https://h/#f", "https://u:p:q@h/#f"}},
    // Backslashes become slashes up to the query; later ones stay.
    {"http://h\\a\\b.txt?q=\\x#f\\g",
     "b.txt",
     "http",
     "http://h/a/b.txt?q=\\x#f\\g",
     "",
     "/a/",
     "h",
     "f\\g",
     "",
     "",
     "q=\\x",
     0,
     {"http://h/a/b.txt?q=\\x", "http://h/a/b.txt?q=\\x", "http://h/a/b.txt?q=\\x#f\\g",
      "http://h/a/b.txt?q=\\x#f\\g"}},
    {"http://h/p\\q#f\\g",
     "q",
     "http",
     "http://h/p/q#f\\g",
     "",
     "/p/",
     "h",
     "f\\g",
     "",
     "",
     "",
     0,
     {"http://h/p/q", "http://h/p/q", "http://h/p/q#f\\g", "http://h/p/q#f\\g"}},
    // Two backslashes after the scheme stay, so the text is in plain form.
    {"http:\\\\h\\a", "a", "", "http:\\\\h/a", "", "http:\\\\h/", "", "", "", "", "", 0, {"", "", "", ""}},
    // A GBK lead byte takes the next byte with it, even a backslash.
    {"http://h/\x81\\x\\y",
     "y",
     "http",
     "http://h/\x81\\x/y",
     "",
     "/\x81\\x/",
     "h",
     "",
     "",
     "",
     "",
     0,
     {"http://h/\x81\\x/y", "http://h/\x81\\x/y", "http://h/\x81\\x/y", "http://h/\x81\\x/y"}},
    {"http://h?a#b",
     "",
     "http",
     "http://h?a#b",
     "",
     "/",
     "h",
     "b",
     "",
     "",
     "a",
     0,
     {"http://h/?a", "http://h/?a", "http://h/?a#b", "http://h/?a#b"}},
    // Plain form: no scheme or host, so no full text.
    {"dir\\sub/name.ini?k#f",
     "name.ini",
     "",
     "dir/sub/name.ini?k#f",
     "",
     "dir/sub/",
     "",
     "f",
     "",
     "",
     "k",
     0,
     {"", "", "", ""}},
    {"c:\\dir\\x.txt", "x.txt", "", "c:/dir/x.txt", "", "c:/dir/", "", "", "", "", "", 0, {"", "", "", ""}},
    {"name", "name", "", "name", "", "", "", "", "", "", "", 0, {"", "", "", ""}},
    {"", "", "", "", "", "", "", "", "", "", "", 0, {"", "", "", ""}},
};

TEST(UriTest, FieldsAndFullTexts) {
  for (const UriCase& c : kCases) {
    // Puts the input text into every failure message of its row, since the comparisons alone would
    // not tell which row failed.
    SCOPED_TRACE(c.text);
    TZOLURI u(c.text);
    EXPECT_EQ(u.Document, c.document);
    EXPECT_EQ(u.Scheme, c.scheme);
    EXPECT_EQ(u.URI, c.uri);
    EXPECT_EQ(u.Port, c.port);
    EXPECT_EQ(u.Path, c.path);
    EXPECT_EQ(u.Host, c.host);
    EXPECT_EQ(u.Fragment, c.fragment);
    EXPECT_EQ(u.UserName, c.user);
    EXPECT_EQ(u.Password, c.password);
    EXPECT_EQ(u.Params, c.params);
    EXPECT_EQ(u.IsIPv6, c.ipv6);
    for (int flags = 0; flags < 4; ++flags) EXPECT_EQ(u.GetFullURI(flags), c.full[flags]) << "flags " << flags;
  }
}

// The first URI fills every field checked below, so a value left over from it would show after the
// second, which has only a path and a document.
TEST(UriTest, SetUriReplacesEveryField) {
  TZOLURI u("https://u:p@[::1]:9/a/b?q#f");
  u.SetURI("x/y");
  EXPECT_EQ(u.Scheme, "");
  EXPECT_EQ(u.Host, "");
  EXPECT_EQ(u.Port, "");
  EXPECT_EQ(u.UserName, "");
  EXPECT_EQ(u.Password, "");
  EXPECT_EQ(u.Params, "");
  EXPECT_EQ(u.Fragment, "");
  EXPECT_EQ(u.IsIPv6, 0);
  EXPECT_EQ(u.Path, "x/");
  EXPECT_EQ(u.Document, "y");
  // A null pointer is read as an empty text, by SetURI as well as by the constructor.
  u.SetURI(nullptr);
  EXPECT_EQ(u.URI, "");
  EXPECT_EQ(u.Document, "");
  TZOLURI empty(nullptr);
  EXPECT_EQ(empty.GetFullURI(3), "");
}

TEST(UriTest, FetchAndPathAndParams) {
  // Fetch takes the head off the string it is given and drops the separator with it. Without the
  // separator it returns the whole text and leaves the string empty.
  std::string s = "a:b:c";
  EXPECT_EQ(TZOLURI::Fetch(s, ':'), "a");
  EXPECT_EQ(s, "b:c");
  EXPECT_EQ(TZOLURI::Fetch(s, '/'), "b:c");
  EXPECT_EQ(s, "");
  TZOLURI u("http://h/d/f.txt?p=1#frag");
  // Joins path, document and query but leaves out the fragment.
  EXPECT_EQ(u.GetPathAndParams(), "/d/f.txt?p=1");
}

// The fixture writes a dash for an empty column. Splitting with getline would lose an empty last
// column, and the count of nine would then fail.
std::string Field(const std::string& f) { return f == "-" ? std::string() : f; }

TEST(UriTest, AgreesWithUrlsplit) {
  std::ifstream in(zoltest::DataPath("uri_urlsplit.txt"));
  ASSERT_TRUE(in) << "missing fixture";
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    // Columns are the input, scheme, user, password, host, port, query, fragment and the full text
    // with both flags set.
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(Field(part));
    ASSERT_EQ(f.size(), 9u) << line;
    SCOPED_TRACE(f[0]);
    TZOLURI u(f[0].c_str());
    // Case is ignored because Python's urlsplit lowers the scheme, while TZOLURI keeps it as
    // written.
    EXPECT_EQ(strcasecmp(u.Scheme.c_str(), f[1].c_str()), 0) << u.Scheme;
    EXPECT_EQ(u.UserName, f[2]);
    EXPECT_EQ(u.Password, f[3]);
    EXPECT_EQ(u.Host, f[4]);
    // Taken from the input and not from a column: in this fixture a bracket appears only where the
    // host is an IPv6 address.
    EXPECT_EQ(u.IsIPv6, f[0].find('[') != std::string::npos ? 1 : 0);
    EXPECT_EQ(u.Port, f[5]);
    EXPECT_EQ(u.Params, f[6]);
    EXPECT_EQ(u.Fragment, f[7]);
    EXPECT_EQ(u.GetFullURI(3), f[8]);
    ++n;
  }
  // Without this, a fixture that opens but holds no lines would pass with nothing compared.
  EXPECT_GT(n, 0);
}

}  // namespace
