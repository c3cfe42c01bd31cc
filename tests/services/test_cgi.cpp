// CGI: the environment, the body from standard input, the header written once
// per request, output in 512-byte pieces, form values (query string and
// multipart), echo routing and the process list. Standard input and output are
// swapped for files inside each test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/services/cgi.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/child.h"
#include "support/file_bytes.h"
#include "support/temp_file.h"
#include "support/value_fixture.h"

namespace {

using zoltest::TempFile;

// SetUp, TearDown and each case of ValueByNameAndSpoofing unset these names, so no test sees a
// variable left by another test or inherited from the shell. A test that sets a further variable
// must add it here, or its value reaches the tests that run after it.
const char* const kCgiVars[] = {"REQUEST_METHOD",
                                "CONTENT_LENGTH",
                                "CONTENT_TYPE",
                                "QUERY_STRING",
                                "REMOTE_USER",
                                "HTTP_REMOTE_USER",
                                "HTTP_CONTENT_LENGTH",
                                "HTTP_QUERY_STRING",
                                "USER_AGENT",
                                "HTTP_USER_AGENT",
                                "X",
                                "HTTP_X",
                                "PATH_INFO",
                                "SCRIPT_NAME",
                                "HTTP_SCRIPT_NAME",
                                "remote_user",
                                "HTTP_remote_user",
                                "AUTH_TYPE",
                                "HTTP_AUTH_TYPE",
                                "SERVER_NAME",
                                "HTTP_SERVER_NAME",
                                "HTTP_COOKIE",
                                "COOKIE",
                                "HTTP_REQUEST_METHOD",
                                "HTTP_PATH_TRANSLATED",
                                "HTTP_CONTENT_TYPE",
                                "HTTP_GATEWAY_INTERFACE",
                                "HTTP_REMOTE_ADDR"};

// Tests swap descriptors 0 and 1 for files or sockets, while savedIn_ and savedOut_ keep
// duplicates of the real ones to go back to. Many tests lean on the cleared environment: with
// REQUEST_METHOD unset, for instance, output carries no CGI header.
class CgiTest : public zoltest::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    for (const char* v : kCgiVars) unsetenv(v);
    ZOL_CGIReset();
    savedIn_ = dup(0);
    savedOut_ = dup(1);
  }
  void TearDown() override {
    // This must come before savedOut_ is closed, since EndCapture restores descriptor 1 from it.
    // It also covers a test that stopped at a failed ASSERT while still capturing.
    EndCapture();
    dup2(savedIn_, 0);
    close(savedIn_);
    close(savedOut_);
    for (const char* v : kCgiVars) unsetenv(v);
    ZOL_CGIReset();
    ValueTest::TearDown();
  }
  // Standard input reads these bytes (a file, so it can be rewound).
  void Input(const std::string& bytes) {
    input_.reset(new TempFile(bytes));
    int fd = open(input_->path.c_str(), O_RDONLY);
    // After dup2, descriptor 0 refers to the open file by itself, so the temporary descriptor can
    // be closed at once. TearDown puts the real input back.
    dup2(fd, 0);
    close(fd);
  }
  void Capture() {
    output_.reset(new TempFile(""));
    int fd = open(output_->path.c_str(), O_WRONLY | O_TRUNC);
    // Text already waiting in the stdout buffer belongs to the real output; without this flush it
    // would turn up in the capture file.
    fflush(stdout);
    dup2(fd, 1);
    close(fd);
    capturing_ = true;
  }
  // Does nothing unless a capture is running, so both Captured and TearDown may call it. The flush
  // comes before dup2 so that text still buffered goes to the capture file and not to the real
  // output.
  void EndCapture() {
    if (!capturing_) return;
    fflush(stdout);
    dup2(savedOut_, 1);
    capturing_ = false;
  }
  // Ends the capture before reading, so the file is complete and the messages of later failed
  // checks go to the real output. Without an earlier Capture the result is empty.
  std::string Captured() {
    EndCapture();
    return output_ ? zoltest::FileBytes(output_->path) : std::string();
  }
  // Takes ownership of a returned text and frees it. A null becomes "<null>", so a test expecting
  // "" fails if the function gave no text at all.
  static std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    ZOL_Free(text);
    return s;
  }
  // Collects the values found for a name, and on request the part header of each. The caller owns
  // the value array, the length array, the header array and each string in them, so all are freed
  // here. The count starts at -1, so the loop does not run if the call leaves it unset.
  std::vector<std::string> Values(const char* name, bool firstOnly, std::vector<std::string>* headers = nullptr) {
    int* lens = nullptr;
    char** heads = nullptr;
    int count = -1;
    char** values = zolHttpGetQueryValueByNameEx2(L, name, &lens, &heads, &count, firstOnly);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      EXPECT_GE(lens[i], 0);
      // Built from the reported length and not up to a NUL, so the comparison covers exactly the
      // bytes the call claims to return.
      out.emplace_back(values[i], static_cast<size_t>(lens[i]));
      if (headers) headers->push_back(heads[i] ? heads[i] : "<null>");
      ZOL_Free(values[i]);
      ZOL_Free(heads[i]);
    }
    ZOL_Free(values);
    ZOL_Free(lens);
    ZOL_Free(heads);
    return out;
  }

  std::unique_ptr<TempFile> input_, output_;
  int savedIn_ = -1, savedOut_ = -1;
  bool capturing_ = false;
};

const std::string kHeader = "Content-type: text/html\r\n\r\n";

TEST_F(CgiTest, HeaderOncePerRequest) {
  setenv("REQUEST_METHOD", "GET", 1);
  ASSERT_TRUE(ZOL_IsCGI());
  Capture();
  // These two writes share one header, giving the header and then "abcde". The reset below starts
  // a new request, so "f" gets a header of its own.
  ZOL_CGIWriteString(L, "abc");
  ZOL_CGIWrite(L, "de", 2);
  ZOL_CGIReset();
  ZOL_CGIWriteString(L, "f");
  ZolCgiSetHeadString("Status: 404\r\n\r\n");
  // Clearing only the written flag makes a header due again while keeping the head string just
  // set, so "g" follows the 404 status. A full ZOL_CGIReset would bring the default head back, as
  // the last check shows.
  ZolCgiSetCgiWrited(0);
  ZOL_CGIWebOutPut(L, "g", 1, nullptr);
  EXPECT_EQ(Captured(), kHeader + "abcde" + kHeader + "f" + "Status: 404\r\n\r\ng");
  EXPECT_EQ(ZolCgiGetCgiWrited(), 1);
  ZOL_CGIReset();
  EXPECT_STREQ(ZolCgiGetHeadString(), kHeader.c_str());
}

TEST_F(CgiTest, NoHeaderOutsideCgi) {
  Capture();
  EXPECT_EQ(ZOL_CGIWebOutPut(L, "xy", 2, nullptr), 2);
  EXPECT_EQ(Captured(), "xy");
}

TEST_F(CgiTest, WritesInPiecesOf512) {
  int sv[2];
  // A SOCK_SEQPACKET socket keeps the boundary of each write, so each recv below returns one
  // piece. A pipe or stream socket could merge them and hide the sizes.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  fflush(stdout);
  dup2(sv[0], 1);
  std::string data(1300, 'z');
  // The results are kept in variables and checked only after descriptor 1 is restored; a failure
  // message printed now would go into the socket.
  int wrote = ZOL_CGIWriteDirect(data.data(), 1300);
  int zero = ZOL_CGIWriteDirect(data.data(), 0);
  int negative = ZOL_CGIWriteDirect(data.data(), -600);
  dup2(savedOut_, 1);
  // Descriptor 1 was the other reference to this end. Only with both gone does recv return 0 after
  // the last piece and end the loop.
  close(sv[0]);
  std::vector<ssize_t> pieces;
  char buf[2048];
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, 0)) > 0;) pieces.push_back(n);
  close(sv[1]);
  EXPECT_EQ(wrote, 1300);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(negative, 0);
  // 1300 bytes split into 512 + 512 + 276. The receive buffer holds 2048, so a single undivided
  // write would show as 1300 and fail here.
  EXPECT_EQ(pieces, (std::vector<ssize_t>{512, 512, 276}));
}

TEST_F(CgiTest, WriteErrorGivesMinusOne) {
  fflush(stdout);
  // A descriptor opened only for reading makes the write fail, whatever the device.
  int fd = open("/dev/null", O_RDONLY);
  dup2(fd, 1);
  close(fd);
  int r = ZOL_CGIWriteDirect("abc", 3);
  dup2(savedOut_, 1);
  EXPECT_EQ(r, -1);
}

// Which environment text a name reaches. A client header arrives as HTTP_<name>
// and must never stand in for a variable only the server sets.
TEST_F(CgiTest, ValueByNameAndSpoofing) {
  // Each case sets env, asks for name and compares the text. HTTP_USER_AGENT may answer for
  // USER_AGENT, and plain X for HTTP_X, but the exact name wins when both are set. An empty name
  // finds nothing.
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* name;
    const char* expected;  // null: none
  } cases[] = {
      {{{"HTTP_REMOTE_USER", "admin"}}, "REMOTE_USER", nullptr},
      {{{"HTTP_remote_user", "admin"}}, "remote_user", nullptr},
      {{{"HTTP_CONTENT_LENGTH", "5"}}, "CONTENT_LENGTH", nullptr},
      {{{"HTTP_CONTENT_TYPE", "multipart/form-data"}}, "CONTENT_TYPE", nullptr},
      {{{"HTTP_QUERY_STRING", "a=1"}}, "QUERY_STRING", nullptr},
      {{{"HTTP_AUTH_TYPE", "Basic"}}, "AUTH_TYPE", nullptr},
      {{{"HTTP_SERVER_NAME", "evil"}}, "SERVER_NAME", nullptr},
      {{{"HTTP_REQUEST_METHOD", "POST"}}, "REQUEST_METHOD", nullptr},
      {{{"HTTP_SCRIPT_NAME", "/x"}}, "SCRIPT_NAME", nullptr},
      {{{"HTTP_PATH_TRANSLATED", "/etc"}}, "PATH_TRANSLATED", nullptr},
      {{{"HTTP_GATEWAY_INTERFACE", "x"}}, "GATEWAY_INTERFACE", nullptr},
      {{{"HTTP_REMOTE_ADDR", "1.2.3.4"}}, "REMOTE_ADDR", nullptr},
      {{{"REMOTE_USER", "alice"}, {"HTTP_REMOTE_USER", "admin"}}, "REMOTE_USER", "alice"},
      {{{"HTTP_USER_AGENT", "ua"}}, "USER_AGENT", "ua"},
      {{{"USER_AGENT", "own"}, {"HTTP_USER_AGENT", "ua"}}, "USER_AGENT", "own"},
      {{{"X", "plain"}}, "HTTP_X", "plain"},
      {{{"HTTP_X", "header"}, {"X", "plain"}}, "HTTP_X", "header"},
      {{{"HTTP_COOKIE", "c=1"}}, "COOKIE", "c=1"},
      {{}, "", nullptr},
  };
  for (const auto& c : cases) {
    for (const char* v : kCgiVars) unsetenv(v);
    for (const auto& kv : c.env) setenv(kv.first, kv.second, 1);
    const char* got = ZOL_CGIWebGetValueByName(c.name, nullptr);
    if (c.expected) {
      EXPECT_STREQ(got, c.expected) << c.name;
    }
    else
      EXPECT_EQ(got, nullptr) << c.name << " gave " << got;
  }
  for (const char* v : kCgiVars) unsetenv(v);
  setenv("HTTP_REMOTE_USER", "admin", 1);
  // The getter gives an empty string, not null, when only the client's header is set.
  EXPECT_EQ(Take(zolHttpGetRemoteUser()), "");
  setenv("SCRIPT_NAME", "/cgi/run", 1);
  // A PATH_INFO that is set but empty counts as absent, so the script name is returned instead.
  setenv("PATH_INFO", "", 1);
  EXPECT_EQ(Take(zolHttpGetPathInfo()), "/cgi/run");
  setenv("PATH_INFO", "/p", 1);
  EXPECT_EQ(Take(zolHttpGetPathInfo()), "/p");
  setenv("HTTP_USER_AGENT", "agent", 1);
  EXPECT_EQ(Take(zolHttpGetHttpUserAgent()), "agent");
}

TEST_F(CgiTest, BodyAndQueryString) {
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("QUERY_STRING", "a=1&b=2", 1);
  setenv("CONTENT_LENGTH", "3", 1);
  Input("c=3");
  EXPECT_EQ(Take(zolHttpGetQueryString()), "a=1&b=2&c=3");
  TObject t;
  // The table variable starts as an integer to show that zolHttpGetQueryValues replaces what it
  // held with a new hash.
  ZOL_SetInt(L, &t, 5);
  // Starts a new request, so the changed query string is used and the same three-byte body is read
  // again: "c" is still found below.
  ZOL_CGIReset();
  setenv("QUERY_STRING", "a=1&x&b=2&a=9", 1);
  zolHttpGetQueryValues(L, &t);
  ASSERT_EQ(t.tag, ZOL_THASH);
  // The keys are a, b and c. The "x" without "=" makes no entry, and the second "a" overwrites the
  // first, leaving "9".
  EXPECT_EQ(ZOL_HashRawGetN(t.value.h), 3);
  EXPECT_STREQ(ZOL_HashGetItemSZString(L, &t, "a")->value.s, "9");
  EXPECT_STREQ(ZOL_HashGetItemSZString(L, &t, "c")->value.s, "3");
  ZOL_FreeObjectContent(L, &t);
  // Names match without regard to case, and repeated names give their values in order, where the
  // hash above keeps only the last.
  EXPECT_EQ(Values("A", false), (std::vector<std::string>{"1", "9"}));
  EXPECT_EQ(Values("a", true), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Values("x", false), (std::vector<std::string>{}));
  // The junk starting values prove that both outputs are written even when nothing matches.
  int len = -1;
  char* head = reinterpret_cast<char*>(1);
  EXPECT_EQ(Take(zolHttpGetQueryValueByName(L, "none", &len, &head)), "");
  EXPECT_EQ(len, 0);
  EXPECT_EQ(head, nullptr);
}

TEST_F(CgiTest, ShortInputGivesShorterBody) {
  setenv("CONTENT_LENGTH", "100", 1);
  Input("0123456789");
  int len = -1;
  // The promised 100 bytes are not there, so the reported length must be the 10 actually read; a
  // caller that trusted CONTENT_LENGTH would run past them.
  const char* body = ZOL_CGIWebGetContent(&len, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body, static_cast<size_t>(len)), "0123456789");
  char buf[32];
  EXPECT_EQ(ZOL_CGIReadDirect(buf, 32), 0) << "at the end of the input";
}

TEST_F(CgiTest, HugeContentLengthGivesNoBody) {
  // Must exist before the call under test, because the log entry checked below is read from this
  // folder.
  zoltest::TempDataDir dir;
  setenv("CONTENT_LENGTH", "1000000000000", 1);
  Input("0123456789");
  int len = -1;
  EXPECT_EQ(ZOL_CGIWebGetContent(&len, nullptr), nullptr);
  EXPECT_EQ(len, 0);
  std::string log = dir.DayLog();
  size_t first = log.find("1000000000000");
  EXPECT_NE(first, std::string::npos) << log;
  // The first line break after the number is the last character of the log, so the entry ends
  // there and nothing follows it.
  EXPECT_EQ(log.find('\n', first), log.size() - 1) << "one line";
}

TEST_F(CgiTest, WithoutBodyTheArgumentsStandIn) {
  int len = -1;
  // This program runs without arguments past its name.
  EXPECT_EQ(ZOL_CGIWebGetContent(&len, nullptr), nullptr);
  EXPECT_EQ(len, 0);
}

// Builds a well-formed body. The line break after each value belongs to the next delimiter and not
// to the value, and the closing delimiter has two more dashes. Values go in unescaped, so none may
// contain the delimiter.
std::string Multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& p : parts)
    body +=
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.first + "\"\r\n\r\n" + p.second + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

TEST_F(CgiTest, MultipartValues) {
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("CONTENT_TYPE", "multipart/form-data; boundary=XyZ", 1);
  setenv("QUERY_STRING", "f=query", 1);
  // The value "two\r\n" is followed by the builder's own line break; only that one may be
  // stripped. "F2" has an empty value, which must come back as one empty string, unlike a missing
  // name, which gives no values.
  std::string body = Multipart("XyZ", {{"f", "one"}, {"g", "line\r\nbreak\n"}, {"f", "two\r\n"}, {"F2", ""}});
  setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  Input(body);
  std::vector<std::string> headers;
  // The "f" of the query string is not among the results: for a multipart request the values come
  // from the parts.
  EXPECT_EQ(Values("f", false, &headers), (std::vector<std::string>{"one", "two\r\n"}));
  EXPECT_EQ(headers, (std::vector<std::string>{"Content-Disposition: form-data; name=\"f\"",
                                               "Content-Disposition: form-data; name=\"f\""}));
  EXPECT_EQ(Values("f", true), (std::vector<std::string>{"one"}));
  EXPECT_EQ(Values("g", false), (std::vector<std::string>{"line\r\nbreak\n"}));
  EXPECT_EQ(Values("f2", false), (std::vector<std::string>{""}));
  EXPECT_EQ(Take(zolHttpGetQueryString()), "f=query") << "the body is not a query string";
  EXPECT_EQ(Values("none", false), (std::vector<std::string>{}));
  int len = -1;
  char* head = nullptr;
  EXPECT_EQ(Take(zolHttpGetQueryValueByName(L, "f", &len, &head)), "one");
  EXPECT_EQ(len, 3);
  EXPECT_STREQ(head, "Content-Disposition: form-data; name=\"f\"");
  // The header is a separate allocation from the value that Take frees, so it needs its own
  // release.
  ZOL_Free(head);
}

// Unusual line breaks and bodies cut short, with the values a reader of the
// format takes from them.
TEST(Multipart, PartsFromOddBodies) {
  struct Case {
    const char* body;
    std::vector<std::string> values;  // of every part named "n"
  } cases[] = {
      {"--B\nname=\"n\"\n\nv\n--B--", {"v"}},
      {"--B\rname=\"n\"\r\rv\r--B--", {"v"}},
      {"--B\r\nname=\"n\"\r\n\r\nv--B--", {"v"}},  // no line break before the delimiter
      {"--B\r\nname=\"n\"\r\n\r\nvalue cut short", {"value cut short"}},
      {"--B\r\nname=\"n\"\r\n\r\n", {""}},
      {"--B\r\nname=\"n\"", {""}},             // header block never ends
      {"--B\r\n\r\nname=\"n\"\r\n--B--", {}},  // empty header block: no name
      {"--B--B--B", {}},
      {"--B\r\nX: name=\"n\"\r\n\r\n--B\r\nname=\"n\"\r\n\r\nw\r\n--B", {"", "w"}},
      {"--B\r\nContent-Disposition: form-data; NAME=\"N\"\r\n\r\nx\r\n--B", {"x"}},
      {"--B\r\nContent-Disposition: form-data;name=\"n\"\r\n\r\nx\r\n--B", {}},  // not after a blank
      {"--B\r\nContent-Disposition: form-data; filename=\"n\"\r\n\r\nx\r\n--B", {}},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    std::vector<std::string> got;
    size_t pos = 0;
    zol::MultipartPart part;
    // The position starts at 0 and is carried from call to call, each one filling in the next
    // part. The delimiter is passed with its leading dashes. In the case with two parts, the first
    // has its delimiter right after the blank line, so it yields "" before "w".
    while (zol::MultipartNext(body.data(), body.size(), "--B", pos, part)) {
      ASSERT_LE(part.headerStart + part.headerLength, body.size());
      ASSERT_LE(part.dataStart + part.dataLength, body.size());
      // The name is matched without regard to case, at the start of the header or after a blank,
      // which is why filename="n" and ;name="n" yield nothing.
      if (zol::MultipartHeaderNames(body.data() + part.headerStart, part.headerLength, "n"))
        got.push_back(body.substr(part.dataStart, part.dataLength));
    }
    EXPECT_EQ(got, c.values) << testing::PrintToString(body);
  }
}

// Every prefix of a well-formed body stays inside the body.
TEST(Multipart, EveryCutStaysInside) {
  // The last value, "--b", is the delimiter "--b0" less its final character, so a near match at
  // the end of the data is tried too.
  const std::string full = Multipart("b0", {{"a", "x\r\ny"}, {"a", ""}, {"b", "--b"}});
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    // Copied into a vector of exactly this many bytes, so a read past the cut leaves the vector's
    // contents and does not quietly find the rest of the body.
    std::vector<char> body(full.begin(), full.begin() + static_cast<long>(cut));
    size_t pos = 0;
    int parts = 0;
    zol::MultipartPart part;
    while (zol::MultipartNext(body.data(), body.size(), "--b0", pos, part)) {
      ASSERT_LE(part.dataStart + part.dataLength, body.size()) << cut;
      ASSERT_LE(part.headerStart + part.headerLength, body.size()) << cut;
      // The full body has three parts; the limit turns a position that stops advancing into a
      // failure instead of an endless loop.
      ASSERT_LT(++parts, 10);
    }
  }
}

// A match must lie wholly within the given length. From buf + 3, three bytes are "abc" and "bc" is
// found at buf + 4; two bytes are "ab" and the same search gives null. Zero or negative lengths
// and null pointers give null as well.
TEST(SearchBuf, Bounds) {
  const char buf[] = "abcabc";
  EXPECT_EQ(SearchBuf(buf, 6, "ca", 2), buf + 2);
  EXPECT_EQ(SearchBuf(buf, 4, "bc", 2), buf + 1);
  EXPECT_EQ(SearchBuf(buf, 5, "bc", 2), buf + 1);
  EXPECT_EQ(SearchBuf(buf + 3, 3, "bc", 2), buf + 4);
  EXPECT_EQ(SearchBuf(buf + 3, 2, "bc", 2), nullptr);
  EXPECT_EQ(SearchBuf(buf + 3, 2, "bca", 3), nullptr) << "longer than the buffer";
  EXPECT_EQ(SearchBuf(buf, 5, "abc", 3), buf);
  EXPECT_EQ(SearchBuf(buf + 1, 4, "abc", 3), nullptr) << "not wholly inside";
  EXPECT_EQ(SearchBuf(buf, 0, "a", 1), nullptr);
  EXPECT_EQ(SearchBuf(buf, -3, "a", 1), nullptr);
  EXPECT_EQ(SearchBuf(nullptr, 3, "a", 1), nullptr);
  EXPECT_EQ(SearchBuf(buf, 3, nullptr, 1), nullptr);
}

std::vector<std::string> gEchoed;
// Copies the text by its length, so the checks do not depend on how long the caller's buffer
// lives.
void Echo(ZOL_State*, const char* text, int length, void*) { gEchoed.emplace_back(text, static_cast<size_t>(length)); }

TEST_F(CgiTest, EchoStreamCollectsAndOverflows) {
  // With no stream set there is nothing to return, and the length pointer may be null.
  EXPECT_EQ(ZOL_UnsetEchoStream(nullptr), nullptr);
  ZOL_SetEchoStream();
  ASSERT_TRUE(ZOL_isEchoRedirect());
  ZOL_CGIWriteString(L, "ab");
  ZOL_CGIWrite(L, "cde", 3);
  int len = -1;
  // Ends the redirection and hands the collected text to the caller, who frees it.
  char* text = ZOL_UnsetEchoStream(&len);
  EXPECT_EQ(len, 5);
  EXPECT_STREQ(text, "abcde");
  ZOL_Free(text);
  EXPECT_FALSE(ZOL_isEchoRedirect());

  // The limit outlives this test, so it is saved here and put back before the next check.
  const int64_t saved = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(10);
  ZOL_SetEchoStream();
  ZOL_CGIWrite(L, "12345", 5);
  // 5 + 5 bytes equal the limit of 10, and reaching it already counts as overflow: the collected
  // text is replaced by the message.
  ZOL_CGIWrite(L, "67890", 5);  // reaches the limit
  text = ZOL_UnsetEchoStream(&len);
  ZOL_SetMaxStreamSize(saved);
  EXPECT_STREQ(text, "Echo String buffer overflow");
  ZOL_Free(text);
  ZOL_SetEchoStream();
  // The other way to end a redirection: the text is dropped and nothing is returned to free.
  ZOL_FreeEchoStream();
  EXPECT_FALSE(ZOL_isEchoRedirect());
}

TEST_F(CgiTest, EchoProcGetsTheJoinedTextOnFlush) {
  gEchoed.clear();
  ZOL_SetEchoProc(&Echo);
  EXPECT_TRUE(ZOL_isEchoRedirect2());
  Capture();
  ZOL_CGIWriteString(L, "one ");
  ZOL_CGIWriteString(L, "two ");
  ZOL_CGIWriteString(L, "three");
  // A copy taken before the flush, to prove that the three writes were held back and not passed on
  // one by one.
  std::vector<std::string> before = gEchoed;
  // A null text of length 0 is the flush: it sends the joined text to the procedure in a single
  // call.
  ZOL_CGIWrite(L, nullptr, 0);
  SetEchoProc(nullptr);
  EXPECT_FALSE(ZOL_isEchoRedirect2());
  // Unlike the echo procedure, the debug echo receives a copy: "out" reaches both gEchoed and the
  // real output.
  ZOL_SetDebugEcho(&Echo);
  ZOL_CGIWriteString(L, "out");
  ZOL_SetDebugEcho(nullptr);
  EXPECT_EQ(Captured(), "out") << "not in CGI mode: no header";
  EXPECT_TRUE(before.empty());
  EXPECT_EQ(gEchoed, (std::vector<std::string>{"one two three", "out"}));
}

int gRan[3];
void P0() { ++gRan[0]; }
void P1() { throw 1; }
void P2() { ++gRan[2]; }

TEST(ProcessList, RunsFromTheFrontPastThrowers) {
  // The nodes live on this stack frame and the list links to them directly, so all three are
  // removed before the test returns.
  ZOL_ProcessNode a{nullptr, nullptr, &P0}, b{nullptr, nullptr, &P1}, c{nullptr, nullptr, &P2};
  zolAddProcess(&a);
  // Adding puts a node at the front and returns the former front, so the order becomes c, b, a.
  EXPECT_EQ(zolAddProcess(&b), &a);
  EXPECT_EQ(zolAddProcess(&c), &b);
  // Runs c, then b, which throws, then a. The count for a shows that the exception did not stop
  // the walk.
  zolProcessMessages();
  zolRemoveProcess(&c);
  zolRemoveProcess(&a);
  // Only the thrower is left after removals from the front and the back, so this checks that its
  // exception does not escape. The counts stay at 1.
  zolProcessMessagesEx();
  zolRemoveProcess(&b);
  zolProcessMessages();
  EXPECT_EQ(gRan[0], 1);
  EXPECT_EQ(gRan[2], 1);
}

TEST(FastCgi, AbsentLibraryServesOneRequest) {
  // Run in a child process because the first accept uses up the one request, which would otherwise
  // affect other tests. Each check has its own exit code, so the printed status tells which one
  // failed.
  auto r = zoltest::RunInChild([] {
    if (ZOL_IsFastCGI()) return 10;
    if (ZOL_FastCGIAccept() != 0) return 11;
    if (ZOL_FastCGIAccept() != -1) return 12;
    if (ZOL_FastCGIAccept() != -1) return 13;
    return 0;
  });
  EXPECT_TRUE(r.Exited(0)) << r.status;
}

}  // namespace
