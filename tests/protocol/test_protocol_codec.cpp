// Message bodies: encoders checked against hand-built stream bytes (and the
// Python-built frames of tests/data/protocol/frames.txt), decoders on good,
// foreign and damaged payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "support/bytes.h"
#include "protocol/codec.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"
#include "support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- stream bytes written by hand from the format's layouts ----
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Text(uint8_t tag, const std::string& s) {
  Bytes b = Cat({{tag}, U32(uint32_t(s.size()))});
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes K(const std::string& s) { return Text(6, s); }
Bytes S(const std::string& s) { return Text(2, s); }
Bytes I(int32_t v) { return Cat({{0}, U32(uint32_t(v))}); }
Bytes R(double d) {
  Bytes b(9, 1);
  std::memcpy(&b[1], &d, 8);
  return b;
}
Bytes B(const Bytes& bytes) { return Cat({{11}, U32(uint32_t(bytes.size())), bytes}); }
Bytes T(const std::vector<std::pair<Bytes, Bytes>>& pairs) {
  Bytes b = Cat({{5}, U32(uint32_t(pairs.size()))});
  for (const auto& p : pairs) b = Cat({b, p.first, p.second});
  return b;
}

Bytes Take(TStream* s) {
  EXPECT_NE(s, nullptr);
  if (!s) return {};
  Bytes b(s->data, s->data + s->size);
  ZOL_DelStrm(s);
  return b;
}

std::string Str(char* s) {
  std::string r = s ? s : "<null>";
  ZOL_Free(s);
  return r;
}

// Decoders take a mutable pointer.
struct Payload {
  Bytes b;
  explicit Payload(Bytes x) : b(std::move(x)) {}
  void* p() { return b.data(); }
  int n() const { return int(b.size()); }
};

// Payload column of the Python-built frames by name.
Bytes FixturePayload(const std::string& want) {
  std::ifstream f(zoltest::DataPath("protocol/frames.txt"));
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string name, shape, vid, arg, event, payload;
    is >> name >> shape >> vid >> arg >> event >> payload;
    if (name == want) return zoltest::HexToBytes(payload);
  }
  ADD_FAILURE() << "no fixture " << want;
  return {};
}

// A string claiming far more bytes than follow.
const Bytes kNotAStream = {2, 0xFF, 0xFF, 0xFF, 0x7F, 0x61};
const Bytes kString = S("just text");
const Bytes kEmptyTable = T({});

}  // namespace

TEST(Codec, LoginMatchesIndependentBytes) {
  EXPECT_EQ(Take(c_zolEncodeProtocolLogin("user1", "pass1")), FixturePayload("login"));
  EXPECT_EQ(Take(c_zolEncodeProtocolLogin(std::string(200, 'u').c_str(), std::string(300, 'p').c_str())),
            FixturePayload("login_long"));
  Bytes s = Take(c_zolEncodeProtocolLogin("ab", "cde"));
  EXPECT_EQ(s.size(), 63u + 2 + 3);
  EXPECT_EQ(Take(c_zolEncodeProtocolLoginEx(nullptr, nullptr, 2.5)),
            T({{K("username"), S("")}, {K("password"), S("")}, {K("ver"), R(2.5)}}));
  EXPECT_EQ(Take(c_zolEncodeProtocolChangePasswd("u", "p")), Take(c_zolEncodeProtocolLogin("u", "p")));
}

TEST(Codec, ExecuteRequestMatchesIndependentBytes) {
  ZOL_State* L = ZOL_GetGlobalL();
  TObject* r = c_zolCreateExecuteFuncObjEx(L, "return 1;");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Take(ZOL_ObjToStrm(L, r, 0, -1)), FixturePayload("exec"));
  ZOL_FreeObj(L, r);
  std::string code;
  for (int i = 0; i < 40; ++i) code += "return close();";
  r = c_zolCreateExecuteFuncObjEx(L, code.c_str());
  c_zolAddExecuteFuncSysParam_SZSTREx(L, r, "StockID", "SH600000");
  c_zolAddExecuteFuncSysParam_SZSTREx(L, r, "Cycle", "week");
  c_zolAddExecuteFuncSysParam_REALEx(L, r, "CurrentDate", 45000.5);
  c_zolAddExecuteFuncSysParam_SZSTREx(L, r, "ResultName", "r1");
  c_zolAddExecuteFuncSysParam_SZSTREx(L, r, "Cycle", "day");  // replaced in place
  EXPECT_EQ(Take(ZOL_ObjToStrm(L, r, 0, -1)), FixturePayload("exec_params"));
  c_zolAddExecuteFuncSysParam_INTEx(L, r, "@FindRule@", 3);
  c_zolAddExecuteFuncSysParam_INTEx(nullptr, nullptr, "x", 1);  // no request: nothing happens
  Bytes b = Take(ZOL_ObjToStrm(L, r, 0, -1));
  Bytes findRule = Cat({K("@FindRule@"), I(3)});
  EXPECT_NE(std::search(b.begin(), b.end(), findRule.begin(), findRule.end()), b.end());
  ZOL_FreeObj(L, r);
}

TEST(Codec, ErrorsAndEnvelope) {
  EXPECT_EQ(Take(c_zolEncodeProtocolReturnError(5, "bad")), T({{K("errorno"), I(5)}, {K("errormsg"), S("bad")}}));
  EXPECT_EQ(Take(c_zolEncodeProtocolReturnError(0, nullptr)), T({{K("errorno"), I(0)}}));
  EXPECT_EQ(Take(c_zolEncodeProtocolChangePasswdReturn(2, "x")), Take(c_zolEncodeProtocolReturnError(2, "x")));
  struct C {
    Bytes body;
    int result, errorno;
    std::string msg;
  } cases[] = {
      {T({{K("errorno"), I(5)}, {K("errormsg"), S("bad")}}), 1, 5, "bad"},
      {T({{K("errorno"), I(0)}, {K("errormsg"), S("ignored")}}), 1, 0, "<null>"},
      {T({{K("errorno"), S("5")}, {K("errormsg"), S("bad")}}), 1, 0, "<null>"},  // not an int
      {T({{K("errormsg"), S("bad")}}), 1, 0, "<null>"},
      {T({{K("errorno"), I(7)}, {K("errormsg"), I(1)}}), 1, 7, "<null>"},
      {kString, 0, 0, "<null>"},
      {kNotAStream, 0, 0, "<null>"},
      {{}, 0, 0, "<null>"},
  };
  for (auto& c : cases) {
    Payload p(c.body);
    int e = 99;
    char* m = reinterpret_cast<char*>(1);
    EXPECT_EQ(c_zolDecodeProtocolReturnError(p.p(), p.n(), &e, &m), c.result);
    EXPECT_EQ(e, c.errorno);
    EXPECT_EQ(Str(m), c.msg);
    e = 99;
    EXPECT_EQ(c_zolDecodeProtocolLoginReturn(p.p(), p.n(), &e, &m), c.result);
    EXPECT_EQ(Str(m), c.msg);
    EXPECT_EQ(c_zolDecodeProtocolChangePasswdReturn(p.p(), p.n(), &e, &m), c.result);
    Str(m);
  }
}

TEST(Codec, LoginDecoders) {
  Payload good(Take(c_zolEncodeProtocolLoginEx("user1", "pw", 3.25)));
  char *u = nullptr, *pw = nullptr;
  double ver = 0;
  ASSERT_EQ(c_zolDecodeProtocolLoginEx(good.p(), good.n(), &u, &pw, &ver), 1);
  EXPECT_EQ(Str(u), "user1");
  EXPECT_EQ(Str(pw), "pw");
  EXPECT_EQ(ver, 3.25);
  ASSERT_EQ(c_zolDecodeProtocolChangePasswd(good.p(), good.n(), &u, &pw), 1);
  Str(u), Str(pw);
  // A string value, a password of the wrong type, garbage.
  for (const Bytes& bad : {kString, T({{K("username"), S("a")}, {K("password"), I(1)}}), kNotAStream}) {
    Payload p(bad);
    u = pw = reinterpret_cast<char*>(1);
    EXPECT_EQ(c_zolDecodeProtocolLogin(p.p(), p.n(), &u, &pw), 0);
  }
  Payload wrong(T({{K("username"), S("a")}, {K("password"), I(1)}}));
  EXPECT_EQ(c_zolDecodeProtocolLogin(wrong.p(), wrong.n(), &u, &pw), 0);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(pw, nullptr);
  // Captcha and the two info texts.
  Payload ex2(T({{K("username"), S("a")},
                 {K("password"), S("b")},
                 {K("ver"), I(2)},
                 {K("captcha"), S("")},
                 {K("hinf"), S("h")},
                 {K("sinfo"), I(1)}}));
  bool has = false;
  char *cap = reinterpret_cast<char*>(1), *hinf = nullptr, *sinfo = reinterpret_cast<char*>(1);
  ASSERT_EQ(c_zolDecodeProtocolLoginEx2(ex2.p(), ex2.n(), &u, &pw, &ver, &has, &cap, &hinf, &sinfo), 1);
  EXPECT_TRUE(has);
  EXPECT_EQ(cap, nullptr);  // empty captcha
  EXPECT_EQ(Str(hinf), "h");
  EXPECT_EQ(sinfo, nullptr);
  EXPECT_EQ(ver, 2.0);  // an int read as real
  Str(u), Str(pw);
  Payload cap2(T({{K("username"), S("a")}, {K("password"), S("b")}, {K("captcha"), S("1234")}}));
  ASSERT_EQ(c_zolDecodeProtocolLoginEx2(cap2.p(), cap2.n(), &u, &pw, &ver, &has, &cap, &hinf, &sinfo), 1);
  EXPECT_EQ(Str(cap), "1234");
  EXPECT_EQ(ver, 0.0);
  Str(u), Str(pw);
}

TEST(Codec, LoginReply) {
  EXPECT_EQ(Take(c_zolEncodeProtocolLoginReturnEx(5, "no", "cfg")),
            T({{K("errorno"), I(5)}, {K("errormsg"), S("no")}, {K("usercfg"), S("cfg")}}));
  EXPECT_EQ(Take(c_zolEncodeProtocolLoginReturnEx(0, nullptr, nullptr)),
            T({{K("errorno"), I(0)}, {K("usercfg"), S("")}}));
  EXPECT_EQ(Take(c_zolEncodeProtocolLoginReturn(1, nullptr)), T({{K("errorno"), I(1)}}));
  struct C {
    Bytes body;
    int result, e;
    std::string msg, cfg;
  } cases[] = {
      {T({{K("errorno"), I(5)}, {K("errormsg"), S("bad")}, {K("usercfg"), S("cfg")}}), 1, 5, "bad", "cfg"},
      {T({{K("errorno"), I(0)}, {K("usercfg"), B({'a', 'b', 0, 'c'})}}), 1, 0, "<null>", "ab"},
      {T({{K("usercfg"), B({'x', 'y'})}}), 1, 0, "<null>", "xy"},  // unterminated binary
      {T({{K("usercfg"), I(3)}}), 1, 0, "<null>", "<null>"},
      {kString, 0, 0, "<null>", "<null>"},
  };
  for (auto& c : cases) {
    Payload p(c.body);
    int e = 99;
    char *m = nullptr, *cfg = nullptr;
    EXPECT_EQ(c_zolDecodeProtocolLoginReturnEx(p.p(), p.n(), &e, &m, &cfg), c.result);
    EXPECT_EQ(Str(m), c.msg);
    EXPECT_EQ(Str(cfg), c.cfg);
  }
  // An unreadable payload leaves usercfg alone.
  Payload bad(kNotAStream);
  int e;
  char* m;
  char* cfg = reinterpret_cast<char*>(8);
  EXPECT_EQ(c_zolDecodeProtocolLoginReturnEx(bad.p(), bad.n(), &e, &m, &cfg), 0);
  EXPECT_EQ(cfg, reinterpret_cast<char*>(8));
}

TEST(Codec, ExecuteReply) {
  ZOL_State* L = ZOL_GetGlobalL();
  TObject* data = ZOL_NewObject();
  ZOL_ForceTable(L, data, 4);
  ZOL_SetInt(L, ZOL_HashSetItemSZString(L, data, "x"), 42);
  TObject* env = ZOL_NewObject();
  ZOL_SetString(L, env, "env");
  Bytes dataStream = Take(ZOL_ObjToStrm(L, data, 0, -1));
  Bytes envStream = Take(ZOL_ObjToStrm(L, env, 0, -1));
  Bytes both = Take(c_zolEncodeProtocolExecuteFuncReturn(L, data, env, 0, -1));
  EXPECT_EQ(both, T({{K("data"), B(dataStream)}, {K("env"), B(envStream)}}));
  Payload p(Take(c_zolEncodeProtocolExecuteFuncReturn(L, data, nullptr, 0, -1)));
  EXPECT_EQ(p.b, T({{K("data"), B(dataStream)}}));
  EXPECT_EQ(c_zolEncodeProtocolExecuteFuncReturn(L, nullptr, nullptr, 0, -1), nullptr);

  int e = 9;
  char* m = nullptr;
  TObject *res = nullptr, *en = nullptr;
  ASSERT_EQ(c_zolDecodeProtocolExecuteFuncReturn(p.p(), p.n(), &e, &m, &res, &en), 1);
  EXPECT_EQ(e, 0);
  ASSERT_NE(res, nullptr);
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetItemSZString(L, res, "x")), 42);
  EXPECT_TRUE(ZOL_HashCheck(en));
  EXPECT_EQ(Take(ZOL_ObjToStrm(L, en, 0, -1)), kEmptyTable);  // env bytes are not decoded
  ZOL_FreeObj(L, res);
  ZOL_FreeObj(L, en);
  Payload withEnv(both);
  ASSERT_EQ(c_zolDecodeProtocolExecuteFuncReturnEx(L, withEnv.p(), withEnv.n(), &e, &m, &res, &en), 1);
  ZOL_FreeObj(L, res);
  ZOL_FreeObj(L, en);

  TObject* keep = reinterpret_cast<TObject*>(16);
  struct C {
    Bytes body;
    int result, e;
    bool untouched;
  } cases[] = {
      {T({{K("errorno"), I(-1)}, {K("errormsg"), S("busy")}, {K("data"), B(dataStream)}}), 1, -1, true},
      {T({{K("errorno"), I(0)}}), 1, 0, true},  // no data
      {T({{K("data"), S("not binary")}}), 1, 0, true},
      {T({{K("data"), B(dataStream)}, {K("env"), I(1)}}), 1, 0, true},  // env of a wrong type
      {T({{K("data"), B(kNotAStream)}}), 0, 0, false},                  // data is no stream
      {T({{K("data"), B({})}}), 0, 0, false},
      {kString, 0, 0, true},
      {kNotAStream, 0, 0, true},
  };
  for (auto& c : cases) {
    Payload q(c.body);
    res = en = keep;
    e = 99;
    EXPECT_EQ(c_zolDecodeProtocolExecuteFuncReturn(q.p(), q.n(), &e, &m, &res, &en), c.result);
    Str(m);
    if (c.untouched) {
      EXPECT_EQ(res, keep);
      EXPECT_EQ(en, keep);
    } else {
      EXPECT_EQ(res, nullptr);
      EXPECT_EQ(en, nullptr);
    }
  }
  ZOL_FreeObj(L, data);
  ZOL_FreeObj(L, env);
}

TEST(Codec, BackgroundRuns) {
  EXPECT_EQ(Take(c_zolEncodeProtocolStopRunningBackgroundFunc(12345.0)), T({{K("FuncHandle"), R(12345.0)}}));
  Payload stop(T({{K("FuncHandle"), R(7.5)}}));
  double h = 0;
  EXPECT_EQ(c_zolDecodeProtocolStopRunningBackgroundFunc(stop.p(), stop.n(), h), 1);
  EXPECT_EQ(h, 7.5);
  Payload intHandle(T({{K("FuncHandle"), I(7)}}));
  EXPECT_EQ(c_zolDecodeProtocolStopRunningBackgroundFunc(intHandle.p(), intHandle.n(), h), 0);

  double handles[] = {1.5, 2.5, 3.5};
  char n0[] = "f0", n1[] = "f1", n2[] = "f2";
  char* names[] = {n0, n1, n2};
  int submit[] = {10, 11, 12}, elapsed[] = {0, 5, 9};
  Payload list(Take(c_zolEncodeProtocolListRunningBackgroundFuncReturn(3, handles, names, submit, elapsed)));
  // Column keys in this order, no envelope.
  Bytes cols = K("FuncHandle");
  EXPECT_EQ(std::search(list.b.begin(), list.b.end(), cols.begin(), cols.end()) - list.b.begin(), 5);
  int e = 9, count = -1;
  char* m = nullptr;
  std::vector<double> hs = {99.0};
  std::vector<std::string> ns = {"old"};
  std::vector<int> ss, es;
  ASSERT_EQ(c_zolDecodeProtocolListRunningBackgroundFuncReturn(list.p(), list.n(), &e, &m, &count, hs, ns, ss, es), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(hs, (std::vector<double>{99.0, 1.5, 2.5, 3.5}));  // appended
  EXPECT_EQ(ns, (std::vector<std::string>{"old", "f0", "f1", "f2"}));
  EXPECT_EQ(ss, (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(es, (std::vector<int>{0, 5, 9}));
  Payload empty(Take(c_zolEncodeProtocolListRunningBackgroundFuncReturn(0, nullptr, nullptr, nullptr, nullptr)));
  EXPECT_EQ(empty.b, T({{K("FuncHandle"), kEmptyTable},
                        {K("FuncName"), kEmptyTable},
                        {K("SubmitTime"), kEmptyTable},
                        {K("ElapsedTime"), kEmptyTable}}));
  // The second row's handle is an int: one row.
  auto col = [](std::vector<Bytes> vals) {
    std::vector<std::pair<Bytes, Bytes>> p;
    for (size_t i = 0; i < vals.size(); ++i) p.push_back({I(int(i)), vals[i]});
    return T(p);
  };
  Payload second(T({{K("errorno"), I(4)},
                    {K("errormsg"), S("m")},
                    {K("FuncHandle"), col({R(1), I(2)})},
                    {K("FuncName"), col({S("a"), S("b")})},
                    {K("SubmitTime"), col({I(1), I(2)})},
                    {K("ElapsedTime"), col({I(1), I(2)})}}));
  hs.clear(), ns.clear(), ss.clear(), es.clear();
  ASSERT_EQ(c_zolDecodeProtocolListRunningBackgroundFuncReturn(second.p(), second.n(), &e, &m, &count, hs, ns, ss, es),
            1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(Str(m), "m");
  Payload missing(T({{K("FuncHandle"), kEmptyTable}}));
  EXPECT_EQ(
      c_zolDecodeProtocolListRunningBackgroundFuncReturn(missing.p(), missing.n(), &e, &m, &count, hs, ns, ss, es), 0);
  Str(m);
}

TEST(Codec, DownloadKey) {
  EXPECT_EQ(Take(c_zolEncodeProtocolDownloadKey(3, 17, "k1")),
            T({{K("type"), I(3)}, {K("lastmodified"), I(17)}, {K("keyname"), S("k1")}}));
  const uint8_t bytes[] = {1, 0, 2};
  EXPECT_EQ(Take(c_zolEncodeProtocolDownloadKeyReturnEx(3, 17, "k1", bytes, 3, 0.0)),
            T({{K("type"), I(3)}, {K("lastmodified"), I(17)}, {K("keyname"), S("k1")}, {K("data"), B({1, 0, 2})}}));
  Payload reply(Take(c_zolEncodeProtocolDownloadKeyReturnEx(3, 17, "k1", bytes, 3, 45000.5)));
  EXPECT_EQ(reply.b, T({{K("type"), I(3)},
                        {K("lastmodified"), I(17)},
                        {K("keyname"), S("k1")},
                        {K("datetime"), R(45000.5)},
                        {K("data"), B({1, 0, 2})}}));
  int e = 9, type = 0, lm = 0, n = 0;
  char *m = nullptr, *key = nullptr;
  void* data = nullptr;
  double dt = 0;
  ASSERT_EQ(c_zolDecodeProtocolDownloadKeyReturnEx(reply.p(), reply.n(), &e, &m, &type, &lm, &key, &data, &n, &dt), 1);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(lm, 17);
  EXPECT_EQ(Str(key), "k1");
  ASSERT_EQ(n, 3);
  EXPECT_EQ(0, std::memcmp(data, bytes, 3));
  ZOL_Free(data);
  EXPECT_EQ(dt, 45000.5);
  Payload err(T({{K("errorno"), I(2)}, {K("errormsg"), S("gone")}, {K("type"), I(1)}}));
  type = -1;
  EXPECT_EQ(c_zolDecodeProtocolDownloadKeyReturn(err.p(), err.n(), &e, &m, &type, &lm, &key, &data, &n), 0);
  EXPECT_EQ(e, 2);
  EXPECT_EQ(Str(m), "gone");
  EXPECT_EQ(type, -1);
  // Request side.
  Payload req(T({{K("type"), I(4)}, {K("lastmodified"), S("x")}, {K("keyname"), S("kk")}}));
  lm = 55;
  ASSERT_EQ(c_zolDecodeProtocolDownloadKey(req.p(), req.n(), &type, &lm, &key), 1);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(lm, 55);
  EXPECT_EQ(Str(key), "kk");
  Payload noType(T({{K("keyname"), S("kk")}}));
  EXPECT_EQ(c_zolDecodeProtocolDownloadKey(noType.p(), noType.n(), &type, &lm, &key), 0);
}

// A peer's replies must not grow the thread's interned strings, which live as long as the process:
// the decoders keep their own field names and drop everything else unread.
TEST(Codec, DecodersInternOnlyTheirFieldNames) {
  auto reply = [](int round) {
    std::vector<std::pair<Bytes, Bytes>> pairs = {{K("errorno"), I(4)}, {K("errormsg"), S("m")}};
    for (int i = 0; i < 50; ++i) {
      std::string name = "peer" + std::to_string(round) + "_" + std::to_string(i);
      pairs.push_back({K(name), T({{K(name + "x"), K(name + "y")}})});
    }
    return T(pairs);
  };
  ZOL_State* L = ZOL_GetGlobalL();
  int e = 0;
  char* m = nullptr;
  Payload first(reply(0));
  ASSERT_EQ(c_zolDecodeProtocolReturnError(first.p(), first.n(), &e, &m), 1);
  Str(m);
  const int32_t interned = L->strt.count;
  for (int round = 1; round <= 3; ++round) {
    Payload p(reply(round));
    ASSERT_EQ(c_zolDecodeProtocolReturnError(p.p(), p.n(), &e, &m), 1);
    EXPECT_EQ(e, 4);
    EXPECT_EQ(Str(m), "m");
    int type = 0, count = 0;
    int* st = nullptr;
    char** ks = nullptr;
    EXPECT_EQ(c_zolDecodeProtocolListReturn(p.p(), p.n(), &e, &m, &type, &count, &st, &ks), 0);  // no "key"
    Str(m);
  }
  EXPECT_EQ(L->strt.count, interned);
}

TEST(Codec, ListKeys) {
  EXPECT_EQ(Take(c_zolEncodeProtocolList(6)), T({{K("type"), I(6)}}));
  Payload any(kEmptyTable);
  int type = 77;
  EXPECT_EQ(c_zolDecodeProtocolList(any.p(), any.n(), &type), 1);
  EXPECT_EQ(type, 77);
  Payload str(kString);
  EXPECT_EQ(c_zolDecodeProtocolList(str.p(), str.n(), &type), 0);

  int stamps[] = {100, 200, 300};
  char a[] = "alpha", b[] = "beta", c[] = "gamma";
  char* keys[] = {a, b, c};
  double dates[] = {1.5, 2.5, 3.5};
  for (bool withDates : {true, false}) {
    Payload p(Take(withDates ? c_zolEncodeProtocolListReturnEx(6, 3, stamps, keys, dates)
                             : c_zolEncodeProtocolListReturn(6, 3, stamps, keys)));
    int e = 9, count = 0;
    char* m = nullptr;
    int* st = nullptr;
    char** ks = nullptr;
    double* ds = nullptr;
    ASSERT_EQ(c_zolDecodeProtocolListReturnEx(p.p(), p.n(), &e, &m, &type, &count, &st, &ks, &ds), 1);
    EXPECT_EQ(type, 6);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(st[i], stamps[i]);
      EXPECT_EQ(Str(ks[i]), keys[i]);
    }
    if (withDates) {
      ASSERT_NE(ds, nullptr);
      EXPECT_EQ(ds[2], 3.5);
      ZOL_Free(ds);
    } else {
      EXPECT_EQ(ds, nullptr);
    }
    ZOL_Free(st);
    ZOL_Free(ks);
  }
  // Second key an int: one row. Zero rows: arrays untouched.
  auto col = [](std::vector<Bytes> vals) {
    std::vector<std::pair<Bytes, Bytes>> p;
    for (size_t i = 0; i < vals.size(); ++i) p.push_back({I(int(i)), vals[i]});
    return T(p);
  };
  Payload oneRow(T({{K("type"), I(1)},
                    {K("lastmodified"), col({I(1), I(2), I(3)})},
                    {K("datetime"), col({I(45000)})},
                    {K("key"), col({S("a"), I(2), S("c")})}}));
  int e, count = 0;
  char* m;
  int* st = nullptr;
  char** ks = nullptr;
  double* ds = nullptr;
  ASSERT_EQ(c_zolDecodeProtocolListReturnEx(oneRow.p(), oneRow.n(), &e, &m, &type, &count, &st, &ks, &ds), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ds[0], 45000.0);
  Str(ks[0]);
  ZOL_Free(ks), ZOL_Free(st), ZOL_Free(ds);
  Payload none(T({{K("type"), I(1)}, {K("lastmodified"), kEmptyTable}, {K("key"), kEmptyTable}}));
  st = reinterpret_cast<int*>(8);
  ASSERT_EQ(c_zolDecodeProtocolListReturn(none.p(), none.n(), &e, &m, &type, &count, &st, &ks), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(st, reinterpret_cast<int*>(8));
  Payload noKey(T({{K("type"), I(1)}, {K("lastmodified"), kEmptyTable}}));
  EXPECT_EQ(c_zolDecodeProtocolListReturn(noKey.p(), noKey.n(), &e, &m, &type, &count, &st, &ks), 0);
  Payload errKept(T({{K("errorno"), I(3)},
                     {K("errormsg"), S("e")},
                     {K("type"), I(1)},
                     {K("lastmodified"), kEmptyTable},
                     {K("key"), kEmptyTable}}));
  EXPECT_EQ(c_zolDecodeProtocolListReturn(errKept.p(), errKept.n(), &e, &m, &type, &count, &st, &ks), 1);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(Str(m), "e");
}

TEST(Codec, UploadKey) {
  const uint8_t bytes[] = {9, 8, 7, 0, 6};
  EXPECT_EQ(
      Take(c_zolEncodeProtocolUploadKeyEx(2, "kn", bytes, 5, 1, 0.0)),
      T({{K("type"), I(2)}, {K("keyname"), S("kn")}, {K("data"), B({9, 8, 7, 0, 6})}, {K("AutoSaveVersion"), I(1)}}));
  Payload req(Take(c_zolEncodeProtocolUploadKeyEx(2, "kn", bytes, 5, 0, 45000.25)));
  EXPECT_EQ(req.b, T({{K("type"), I(2)},
                      {K("keyname"), S("kn")},
                      {K("data"), B({9, 8, 7, 0, 6})},
                      {K("AutoSaveVersion"), I(0)},
                      {K("datetime"), R(45000.25)}}));
  int type = 0, n = 0, has = 5, old = 5;
  char* key = nullptr;
  void* data = nullptr;
  bool autosave = true;
  double dt = 0;
  ASSERT_EQ(c_zolDecodeProtocolUploadKeyEx3(req.p(), req.n(), &type, &key, &data, &n, &autosave, &dt, &has, &old), 1);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(Str(key), "kn");
  ASSERT_EQ(n, 5);
  EXPECT_EQ(0, std::memcmp(data, bytes, 5));
  ZOL_Free(data);
  EXPECT_FALSE(autosave);
  EXPECT_EQ(dt, 45000.25);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(old, 0);
  struct A {
    Bytes value;
    bool autosave;
  } autos[] = {
      {R(0.9999995), true},
      {R(0.5), false},
      {R(-0.9999995), true},
      {I(0), false},
      {I(-3), true},
      {S("1"), false},
      {Bytes{20, 0, 0, 0, 0, 1, 0, 0, 0}, false},
      {Bytes{20, 1, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const auto& a : autos) {
    Payload p(T({{K("type"), I(1)}, {K("AutoSaveVersion"), a.value}, {K("oldver"), I(12)}}));
    autosave = !a.autosave;
    ASSERT_EQ(c_zolDecodeProtocolUploadKeyEx3(p.p(), p.n(), &type, &key, &data, &n, &autosave, &dt, &has, &old), 1);
    EXPECT_EQ(autosave, a.autosave);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(old, 12);
  }
  Payload absent(T({{K("type"), I(1)}}));
  autosave = true;
  ASSERT_EQ(c_zolDecodeProtocolUploadKeyEx(absent.p(), absent.n(), &type, &key, &data, &n, &autosave), 1);
  EXPECT_FALSE(autosave);
  Payload noType(T({{K("keyname"), S("k")}}));
  EXPECT_EQ(c_zolDecodeProtocolUploadKeyEx2(noType.p(), noType.n(), &type, &key, &data, &n, &autosave, &dt), 0);
  EXPECT_TRUE(autosave);

  // Replies: the conflict form adds the envelope and the server's bytes.
  Bytes plain = Take(c_zolEncodeProtocolUploadKeyReturnEx(2, 9, "kn", 45000.5));
  EXPECT_EQ(plain,
            T({{K("type"), I(2)}, {K("lastmodified"), I(9)}, {K("keyname"), S("kn")}, {K("datetime"), R(45000.5)}}));
  EXPECT_EQ(Take(c_zolEncodeProtocolUploadKeyReturnEx2(2, 9, "kn", 45000.5, false, bytes, 5, "m")), plain);
  EXPECT_EQ(Take(c_zolEncodeProtocolUploadKeyReturn(2, 9, "kn")),
            T({{K("type"), I(2)}, {K("lastmodified"), I(9)}, {K("keyname"), S("kn")}}));
  Payload conflict(Take(c_zolEncodeProtocolUploadKeyReturnEx2(2, 9, "kn", 0.0, true, bytes, 2, "newer")));
  EXPECT_EQ(conflict.b, T({{K("type"), I(2)},
                           {K("lastmodified"), I(9)},
                           {K("keyname"), S("kn")},
                           {K("errorno"), I(-10)},
                           {K("errormsg"), S("newer")},
                           {K("data"), B({9, 8})}}));
  int e = 0, lm = 0;
  char* m = nullptr;
  EXPECT_EQ(c_zolDecodeProtocolUploadKeyReturnEx(conflict.p(), conflict.n(), &e, &m, &type, &lm, &key, &dt), 0);
  EXPECT_EQ(e, -10);
  EXPECT_EQ(Str(m), "newer");
  Payload ok(plain);
  ASSERT_EQ(c_zolDecodeProtocolUploadKeyReturnEx(ok.p(), ok.n(), &e, &m, &type, &lm, &key, &dt), 1);
  EXPECT_EQ(lm, 9);
  EXPECT_EQ(Str(key), "kn");
  EXPECT_EQ(dt, 45000.5);
  Payload err3(T({{K("errorno"), I(3)}, {K("errormsg"), S("full")}}));
  EXPECT_EQ(c_zolDecodeProtocolUploadKeyReturn(err3.p(), err3.n(), &e, &m, &type, &lm, &key), 0);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(Str(m), "full");
}

TEST(Codec, DeleteKeyServerTime) {
  Bytes del = T({{K("type"), I(1)}, {K("keyname"), S("k")}});
  EXPECT_EQ(Take(c_zolEncodeProtocolDeleteKey(1, "k")), del);
  EXPECT_EQ(Take(c_zolEncodeProtocolDeleteKeyReturn(1, "k")), del);
  Payload d(del);
  int type = 0, e = 0;
  char *key = nullptr, *m = nullptr;
  ASSERT_EQ(c_zolDecodeProtocolDeleteKey(d.p(), d.n(), &type, &key), 1);
  EXPECT_EQ(Str(key), "k");
  ASSERT_EQ(c_zolDecodeProtocolDeleteKeyReturn(d.p(), d.n(), &e, &m, &type, &key), 1);
  EXPECT_EQ(Str(key), "k");
  Payload wrong(T({{K("type"), I(1)}, {K("keyname"), I(1)}}));
  EXPECT_EQ(c_zolDecodeProtocolDeleteKey(wrong.p(), wrong.n(), &type, &key), 0);
  Payload err(T({{K("errorno"), I(8)}, {K("type"), I(1)}, {K("keyname"), S("k")}}));
  EXPECT_EQ(c_zolDecodeProtocolDeleteKeyReturn(err.p(), err.n(), &e, &m, &type, &key), 0);
  EXPECT_EQ(e, 8);

  EXPECT_EQ(Take(c_zolEncodeProtocolGetSvrTimeReturn(0, nullptr, "2026-12-14 05:00:00")),
            T({{K("errorno"), I(0)}, {K("datetime"), S("2026-12-14 05:00:00")}}));
  Payload t(Take(c_zolEncodeProtocolGetSvrTimeReturn(4, "late", "now")));
  char* dt = nullptr;
  ASSERT_EQ(c_zolDecodeProtocolGetSvrTimeReturn(t.p(), t.n(), &e, &m, &dt), 1);  // whatever errorno says
  EXPECT_EQ(e, 4);
  EXPECT_EQ(Str(m), "late");
  EXPECT_EQ(Str(dt), "now");
  Payload noTime(Take(c_zolEncodeProtocolGetSvrTimeReturn(0, nullptr, nullptr)));
  EXPECT_EQ(c_zolDecodeProtocolGetSvrTimeReturn(noTime.p(), noTime.n(), &e, &m, &dt), 0);
}

TEST(Codec, HelpersAndComputeBits) {
  ZOL_State* L = ZOL_GetGlobalL();
  EXPECT_EQ(Str(zolNewStr(nullptr)), "");
  EXPECT_EQ(Str(zolNewStr("abc")), "abc");
  TObject* t = ZOL_NewObject();
  TObject* v = ZOL_NewObject();
  ZOL_SetString(L, v, "val");
  EXPECT_EQ(ZOL_SetStrArrayData(L, t, "k", v), 1);
  TObject* got = nullptr;
  ASSERT_TRUE(ZOL_GetStrArrayData(L, t, "k", &got));
  EXPECT_STREQ(static_cast<const char*>(got->value.s), "val");
  EXPECT_NE(static_cast<const void*>(got->value.s), static_cast<const void*>(v->value.s));  // a deep copy
  ASSERT_TRUE(ZOL_GetStrArrayData(L, t, "absent", &got));
  EXPECT_EQ(int(got->tag), int(ZOL_TNIL));
  EXPECT_FALSE(ZOL_GetStrArrayData(L, v, "k", &got));
  EXPECT_FALSE(ZOL_GetStrArrayData(L, t, nullptr, &got));
  EXPECT_FALSE(ZOL_GetStrHashData(L, nullptr, "k", &got));
  c_zolSetReturnResult(L, t, 3, "why");
  int e = 0;
  char* m = nullptr;
  EXPECT_EQ(c_zolGetReturnResult(L, t, &e, &m), 1);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(Str(m), "why");
  EXPECT_EQ(c_zolGetReturnResult(L, v, &e, &m), 0);
  ZOL_FreeObj(L, t);
  ZOL_FreeObj(L, v);
  EXPECT_EQ(c_zolGetComputeBitsOption(), 0);
  EXPECT_EQ(c_zolSetComputeBitsOption(5), 0);
  EXPECT_EQ(c_zolSetComputeBitsOption(0), 5);
}
