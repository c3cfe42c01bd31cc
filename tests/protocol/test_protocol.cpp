// Frame header and kinds, payload conversion and the frame reader.
// Frames are checked against tests/data/protocol/frames.txt, written by
// tests/tools/gen_protocol_frames.py from the wire layouts with struct + zlib.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "protocol/bigint.h"
#include "protocol/convert.h"
#include "protocol/openssl_cipher.h"
#include "protocol/protocol.h"
#include "protocol/rijndael.h"
#include "protocol/rsa.h"
#include "protocol/zol_protocol.h"
#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"
#include "support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zoltest::RandomBytes;

// Repeats a 16-byte text and adds 1 to about one byte in 97, so the data deflates well without
// being purely periodic. It draws from g once per byte, so changing n also changes what later
// users of the same generator get.
Bytes Compressible(size_t n, std::mt19937& g) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t("ZOL stream body "[i % 16] + (g() % 97 == 0));
  return b;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs ConvertDataEx and hands back the result as bytes; false on null.
bool Convert(int code, const void* key, int encode, const Bytes& in, Bytes& out) {
  static uint8_t none = 0;  // an empty body still has an address
  const uint8_t* src = in.empty() ? &none : in.data();
  void* data = const_cast<uint8_t*>(src);
  int len = int(in.size());
  void* fn = nullptr;
  void* r = ConvertDataEx(code, const_cast<void*>(key), encode, data, len, fn);
  // A refusal must leave all three in-out arguments alone: data still points at the input, len
  // keeps its value and fn stays null. A caller can then go on using its own buffer.
  if (!r) {
    EXPECT_EQ(data, static_cast<const void*>(src));
    EXPECT_EQ(len, int(in.size()));
    EXPECT_EQ(fn, nullptr);
    return false;
  }
  // On success data and len describe the new block and fn says how to release it. The bytes are
  // copied into out before fn runs, since the block is gone afterwards.
  EXPECT_EQ(r, data);
  EXPECT_EQ(fn, reinterpret_cast<void*>(&ZOLFree));
  out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  reinterpret_cast<ZOL_FreeFunc>(fn)(r, 0);
  return true;
}

// Key material shared by the tests: one 32-byte AES key, one pair in the own RSA blob form, and
// OpenSSL pairs of 1024 and 2048 bits.
struct Keys {
  Bytes aes;
  uint8_t ownPub[800] = {0}, ownPriv[800] = {0};
  Bytes sslPub, sslPriv, sslPub2048, sslPriv2048;
};

// Builds the keys on the first call and keeps them for the life of the process, so the costly RSA
// generation runs once. Tests share the result, which is why it is const; one that wants a damaged
// key patches a copy.
const Keys& TheKeys() {
  static Keys* k = [] {
    Keys* x = new Keys;
    std::mt19937 g(99);
    x->aes = RandomBytes(32, g);
    int a, b;
    EXPECT_EQ(vq_GenKey_rsa(x->ownPub, &a, x->ownPriv, &b, 512, nullptr), 0);
    x->sslPub.resize(1024);
    // The vectors keep their full 1024 and 2048 bytes whatever length the generator reports in a
    // and b. KeyFilesForRsaCodes writes blobs of exactly these sizes to its key files.
    x->sslPriv.resize(1024);
    EXPECT_EQ(OpenSSL_GenKey_rsa(x->sslPub.data(), &a, x->sslPriv.data(), &b, 1024, nullptr), 0);
    x->sslPub2048.resize(2048);
    x->sslPriv2048.resize(2048);
    EXPECT_EQ(OpenSSL_GenKey_rsa(x->sslPub2048.data(), &a, x->sslPriv2048.data(), &b, 2048, nullptr), 0);
    return x;
  }();
  return *k;
}

// Sets the stream size limit for one scope.
struct LimitGuard {
  int64_t old;
  // The old limit is read in the initializer, before the body replaces it. The destructor puts it
  // back even when a failed ASSERT leaves the scope early, so later tests do not inherit a small
  // limit.
  explicit LimitGuard(int64_t n) : old(ZOL_GetMaxStreamSize()) { ZOL_SetMaxStreamSize(n); }
  ~LimitGuard() { ZOL_SetMaxStreamSize(old); }
};

// Works in a fresh directory for one scope.
struct TempCwd {
  // The reader looks for key files under "keys" relative to the working directory, so changing
  // directory gives a test its own empty key store. The working directory belongs to the whole
  // process, so two of these must not overlap on different threads.
  std::string dir, old;
  TempCwd() {
    char cwd[PATH_MAX];
    old = getcwd(cwd, sizeof cwd) ? cwd : "/";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/zolproto.XXXXXX";
    dir = mkdtemp(tmpl);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(mkdir_keys(), 0);
  }
  // Uses a relative path, so it has to run after the chdir in the constructor.
  static int mkdir_keys() { return system("mkdir -p keys"); }
  ~TempCwd() {
    // Leaves the directory before removing it, so the process is not left standing in a deleted
    // one.
    EXPECT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // Replaces a file that is already there, which lets a test swap keys under one name. The stream
  // closes on return, so the bytes are on file before the next receive looks for them.
  static void Write(const std::string& path, const void* p, size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(p), std::streamsize(n));
  }
};

// Puts a header in front of a body taken as it is. prop is written down but nothing is encoded, so
// a test can pair any code with any bytes, including pairs that EncodeFrame would not make. word80
// fills the last header word, which the tests use as the kind of an encoded body or as a trailer
// length.
Bytes Frame(uint32_t vid, uint32_t prop, const Bytes& body, const char* keyName = nullptr, uint32_t word80 = 0) {
  tagPROTOCOLHEADER h;
  zolproto::InitHeader(h, vid, prop, uint32_t(body.size()));
  if (keyName) std::memcpy(h.keyName, keyName, strnlen(keyName, sizeof h.keyName));
  h.typeOrTrailer = word80;
  Bytes f(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 84);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

Bytes Body(uint32_t kind, const Bytes& payload, uint8_t flags = 0) {
  // The flags take bits 48 to 55 of the 8-byte data header, beside the word made for the kind.
  // FlagsAndTrailer reads them back through the accessors.
  uint64_t w = zolproto::DataHeaderWord(kind) | (uint64_t(flags) << 48);
  Bytes b(reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 8);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

}  // namespace

// ---------------------------------------------------------------- headers and kinds

TEST(ProtocolHeader, KindNames) {
  struct {
    int kind;
    const char* name;
  } named[] = {
      {8, "P_SERVPARAM"}, {9, "P_EVENT"},      {170, "P_HQSYNC"},  {171, "P_HQSYNCEX"}, {513, "P_RUNFUNC"},
      {514, "P_CANCEL"},  {515, "P_REAL"},     {516, "P_GRIDR"},   {517, "P_GRIDA"},    {518, "P_GRIDR"},
      {519, "P_GRIDF"},   {520, "P_GRIDC"},    {521, "P_CANCELE"}, {769, "P_RUNBG"},    {771, "P_STOPBG"},
      {772, "P_ADMIN"},   {773, "P_ADMINE"},   {774, "P_ADMINB"},  {775, "P_ADMINC"},   {776, "P_ADMINL"},
      {1025, "P_ECHO"},   {1026, "P_CLIENTR"}, {1281, "P_SUBSCR"}, {1282, "P_CANCELS"},
  };
  // Exactly enough for the longest fallback: "P_-2147483648" has 13 characters, and the closing
  // NUL makes 14.
  char buf[14];
  for (const auto& n : named) {
    EXPECT_STREQ(ZOL_PRO_NAME(n.kind, buf), n.name);
    EXPECT_STREQ(ZOL_PRO_NAME(n.kind, nullptr), n.name);
  }
  // 770 lies between two named kinds but has no name itself. The number is then written into the
  // caller's buffer and that buffer is returned; without a buffer there is no place for it, and
  // the fixed text "P_OTHER" comes back.
  EXPECT_EQ(ZOL_PRO_NAME(770, buf), buf);
  EXPECT_STREQ(buf, "P_770");
  EXPECT_STREQ(ZOL_PRO_NAME(1, nullptr), "P_OTHER");
  EXPECT_STREQ(ZOL_PRO_NAME(-5, buf), "P_-5");
  EXPECT_STREQ(ZOL_PRO_NAME(INT32_MIN, buf), "P_-2147483648");
}

// Each line holds seven fields: name, shape, vid, arg, event, payload and frame. arg is the prop
// for shape H and the kind for the other shapes. The short builders for remove, heartbeat and
// cancel are also held to the bytes of the general ones.
TEST(ProtocolHeader, FramesMatchIndependentBuilder) {
  std::ifstream f(zoltest::DataPath("protocol/frames.txt"));
  ASSERT_TRUE(f) << "run tests/tools/gen_protocol_frames.py";
  std::string line;
  std::set<std::string> seen;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string name, shape, event, payload, frame;
    uint64_t vid, arg;
    is >> name >> shape >> vid >> arg >> event >> payload >> frame;
    // A dash stands for no event name, since >> cannot read an empty field.
    const char* ev = event == "-" ? nullptr : event.c_str();
    std::string got;
    if (shape == "H") {
      got = zolproto::HeaderOnlyFrame(uint32_t(vid), uint32_t(arg));
      if (arg == ZOL_PROP_REMOVE) {
        EXPECT_EQ(got, zolproto::RemoveFrame(uint32_t(vid)));
      }
      if (arg == 0 && vid == 0) {
        EXPECT_EQ(got, zolproto::HeartbeatFrame());
      }
    } else if (shape == "D") {
      got = zolproto::DataHeaderOnlyFrame(uint32_t(vid), uint32_t(arg));
      if (arg == P_CANCEL) {
        EXPECT_EQ(got, zolproto::CancelFrame(uint32_t(vid)));
        // 84 header bytes plus the 8-byte data header, with no payload.
        EXPECT_EQ(got.size(), 92u);
      }
    } else {
      Bytes p = zoltest::HexToBytes(payload);
      got = zolproto::EncodeFrame(uint32_t(vid), uint32_t(arg), p.data(), p.size(), ev);
    }
    EXPECT_EQ(ToBytes(got), zoltest::HexToBytes(frame)) << name;
    seen.insert(name);
  }
  // Guards against a vector file that is cut short or empty, for which the loop would pass without
  // checking these frames.
  for (const char* want : {"login", "exec", "cancel", "remove", "heartbeat", "admin_event20"})
    EXPECT_EQ(seen.count(want), 1u) << want;
}

TEST(ProtocolHeader, LoginFrameLayout) {
  // Worked login frame: user "user1", password "pass1", request id 1.
  std::ifstream f(zoltest::DataPath("protocol/frames.txt"));
  std::string name, shape, event, payload, frame;
  uint64_t vid, arg;
  // Reads just the first record, so the login frame has to stay first in the vector file.
  ASSERT_TRUE(f >> name >> shape >> vid >> arg >> event >> payload >> frame);
  ASSERT_EQ(name, "login");
  Bytes p = zoltest::HexToBytes(payload);
  // 63 bytes do not depend on the credentials; "user1" and "pass1" add five each, 73 in all.
  EXPECT_EQ(p.size(), 63u + 5 + 5);
  std::string fr = zolproto::EncodeFrame(1, P_LOGIN, p.data(), p.size());
  ZOL_Protocol reader;
  ASSERT_EQ(reader.receive(&fr[0], fr.size(), nullptr, false), int(fr.size()));
  EXPECT_EQ(reader.GetVID(), 1u);
  EXPECT_EQ(reader.GetType(), 1u);
  EXPECT_EQ(reader.GetVersion(), 4u);
  EXPECT_EQ(reader.GetDataLength(), int64_t(p.size()));
  EXPECT_EQ(Bytes(reader.GetData(), reader.GetData() + p.size()), p);
  // Numbers are little-endian 32-bit words. A string's length leaves out its closing NUL: 8 stands
  // before "username" and 5 before "user1", yet both are followed by a zero byte.
  static const uint8_t head[] = {0x05, 3,   0,   0, 0,    0x06, 8, 0, 0, 0,   'u', 's', 'e', 'r', 'n',
                                 'a',  'm', 'e', 0, 0x02, 5,    0, 0, 0, 'u', 's', 'e', 'r', '1', 0};
  EXPECT_EQ(0, std::memcmp(p.data(), head, sizeof head));
}

TEST(ProtocolHeader, EventNameIsCutAtTwentyBytes) {
  tagPROTOCOLHEADER h;
  zolproto::InitHeader(h, 1, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // The 26 letters fill the field from A to T with no room for a NUL, so the field has to be read
  // with a length and not as a C string.
  EXPECT_EQ(std::string(h.eventName, 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(h.typeOrTrailer, 0u);
  zolproto::InitHeader(h, 1, 0, 0, "svc");
  // The same header is filled a second time. The fourth byte held 'D' before and must now be zero,
  // so a shorter name may not leave letters of the longer one behind.
  EXPECT_EQ(std::string(h.eventName, 4), std::string("svc\0", 4));
}

// ---------------------------------------------------------------- payload conversion

TEST(PayloadConversion, EveryCodeRoundTrips) {
  // Encodes and decodes with each code over a range of sizes. The RSA codes are run with the
  // public key encoding and the private one decoding, and the other way round for the 1024-bit
  // pairs.
  const Keys& k = TheKeys();
  std::mt19937 g(1);
  struct C {
    int code;
    const void* enc;
    const void* dec;
  } codes[] = {
      {5, nullptr, nullptr},
      {8, nullptr, nullptr},
      {6, k.aes.data(), k.aes.data()},
      {9, k.aes.data(), k.aes.data()},
      {7, k.ownPub, k.ownPriv},
      {7, k.ownPriv, k.ownPub},
      {10, k.sslPub.data(), k.sslPriv.data()},
      {10, k.sslPriv.data(), k.sslPub.data()},
      {10, k.sslPub2048.data(), k.sslPriv2048.data()},
  };
  for (const auto& c : codes) {
    // 15, 16 and 17 lie around the AES block size, where padding goes from one block to the next;
    // 65537 is one past 64 KiB, and 0 checks that an empty body survives.
    for (size_t size : {size_t(0), size_t(1), size_t(10), size_t(15), size_t(16), size_t(17), size_t(255), size_t(4096),
                        size_t(65537), size_t(1) << 20}) {
      for (bool random : {false, true}) {
        // RSA codes get incompressible data only while small: a block per ~100 bytes.
        if (random && (c.code == 7 || c.code == 10) && size > 4096) continue;
        // Encoding with the own private key is skipped for the 1 MiB body, which leaves 65537
        // bytes as its largest.
        if (c.code == 7 && c.enc == k.ownPriv && size > 65537) continue;
        Bytes in = random ? RandomBytes(size, g) : Compressible(size, g);
        Bytes enc, dec;
        ASSERT_TRUE(Convert(c.code, c.enc, 1, in, enc)) << c.code << "/" << size;
        if (size == 0 && c.code == 5) {
          ASSERT_TRUE(Convert(5, nullptr, 0, enc, dec));
        } else {
          ASSERT_TRUE(Convert(c.code, c.dec, 0, enc, dec)) << c.code << "/" << size;
        }
        EXPECT_EQ(dec, in) << c.code << "/" << size << " random " << random;
      }
    }
  }
}

TEST(PayloadConversion, FormsOfTheEncodedBody) {
  const Keys& k = TheKeys();
  // Code 8 of ten bytes: prefix with plain length 10, then the zlib stream.
  Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, enc, dec;
  ASSERT_TRUE(Convert(8, nullptr, 1, ten, enc));
  uLongf zlen = compressBound(10);
  Bytes z(zlen);
  // The expected stream comes from zlib directly at its default level and is compared byte for
  // byte, so a change of level in the converter would show here even if bodies still round-trip.
  ASSERT_EQ(compress(z.data(), &zlen, ten.data(), 10), Z_OK);
  z.resize(zlen);
  // The prefix is 16 bytes: the plain length and the zlib length as little-endian 32-bit words,
  // then eight zero bytes.
  Bytes want = {10, 0, 0, 0, uint8_t(zlen), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), z.begin(), z.end());
  EXPECT_EQ(enc, want);
  // Code 5 is the zlib stream itself.
  ASSERT_TRUE(Convert(5, nullptr, 1, ten, enc));
  EXPECT_EQ(enc, z);
  // Code 9: the prefixed body enciphered with the last-block rule.
  ASSERT_TRUE(Convert(9, k.aes.data(), 1, ten, enc));
  Bytes raw(enc.size());
  ASSERT_EQ(enc.size(), size_t(OpenSSL_AES_len(int(want.size()))));
  Rijndael r;
  r.init(Rijndael::CBC, Rijndael::Decrypt, k.aes.data(), 32);
  // The cipher takes its length in bits, hence the factor of 8.
  r.blockDecrypt(enc.data(), int(enc.size() * 8), raw.data());
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + long(want.size())), want);
  // The last byte of the final block counts the body bytes in that block. With an 18-byte zlib
  // stream the prefixed body has 34 bytes, the ciphertext 48, and this byte is 34 % 16 = 2.
  EXPECT_EQ(raw.back(), want.size() % 16);
  // Code 6: own AES with PKCS #7 padding over the same prefixed body.
  ASSERT_TRUE(Convert(6, k.aes.data(), 1, ten, enc));
  // PKCS #7 adds 1 to 16 bytes, so a body of whole blocks still grows by one: 34 bytes become 48,
  // and so would 32.
  EXPECT_EQ(enc.size(), 16 * (want.size() / 16 + 1));
  Bytes back(enc.size());
  ASSERT_EQ(vq_Decrypt(k.aes.data(), 32, enc.data(), int(enc.size()), back.data()), int(want.size()));
  back.resize(want.size());
  EXPECT_EQ(back, want);
  // Code 10 block counts with a 1024-bit key: 117 plain bytes per block.
  Bytes p234(234, 7), p235(235, 7), out(512);
  // 234 is exactly two blocks of 117 and gives 2 x 128 = 256 bytes. One byte more opens a third
  // block, hence 384.
  EXPECT_EQ(OpenSSL_Encrypt_Rsa(k.sslPub.data(), p234.data(), 234, out.data()), 256);
  EXPECT_EQ(OpenSSL_Encrypt_Rsa(k.sslPub.data(), p235.data(), 235, out.data()), 384);
}

TEST(PayloadConversion, RefusesWhatItCannotDo) {
  const Keys& k = TheKeys();
  Bytes in(100, 1), out;
  // Values outside 5 to 10, including 4 and 11 right at the edges, are refused even with a key at
  // hand.
  for (int code : {-1, 0, 1, 4, 11, 0x7fffffff}) {
    EXPECT_FALSE(Convert(code, k.aes.data(), 1, in, out)) << code;
    EXPECT_FALSE(Convert(code, k.aes.data(), 0, in, out)) << code;
  }
  for (int code : {6, 7, 9, 10}) {
    EXPECT_FALSE(Convert(code, nullptr, 1, in, out));
    EXPECT_FALSE(Convert(code, nullptr, 0, in, out));
    // The caller's free function is left as it was, not cleared.
    void* d = in.data();
    int n = int(in.size());
    void* keep = reinterpret_cast<void*>(&ZOLFree);
    EXPECT_EQ(ConvertDataEx(code, nullptr, 1, d, n, keep), nullptr);
    EXPECT_EQ(keep, reinterpret_cast<void*>(&ZOLFree));
  }
  void* data = nullptr;
  int len = 10;
  void* fn = nullptr;
  // A null body with a non-zero length is refused although code and key are both good.
  EXPECT_EQ(ConvertDataEx(6, const_cast<uint8_t*>(k.aes.data()), 1, data, len, fn), nullptr);
  // Own RSA blobs whose modulus has 0 or 36 limbs.
  for (uint32_t limbs : {0u, 36u, 18u}) {
    uint8_t blob[800];
    // Patches the word at byte 152 of a copy, so the shared key stays intact for other tests.
    // Encoding and decoding must both refuse the count, and 18 is refused as well.
    std::memcpy(blob, k.ownPub, sizeof blob);
    std::memcpy(blob + 148 + 4, &limbs, 4);
    EXPECT_FALSE(Convert(7, blob, 1, in, out)) << limbs;
    EXPECT_FALSE(Convert(7, blob, 0, Bytes(128, 1), out)) << limbs;
  }
  // unzip_data and zip_data serve prop 5 only.
  void* d = in.data();
  int n = int(in.size());
  EXPECT_EQ(unzip_data(0, d, n, fn), nullptr);
  void* o = nullptr;
  EXPECT_EQ(zip_data(6, in.data(), &o, &n, &fn), nullptr);
  // Leaves the zlib stream in o, its length in n and the release function in fn. n is then handed
  // to unzip_data, which sets it back to the plain 100.
  ASSERT_NE(zip_data(5, in.data(), &o, &n, &fn), nullptr);
  d = o;
  void* fn2 = nullptr;
  void* u = unzip_data(5, d, n, fn2);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(u), static_cast<uint8_t*>(u) + 100), in);
  // u and o are separate blocks: unzip_data does not take over its input, so both have to be
  // released.
  ZOLFree(u, 0);
  reinterpret_cast<ZOL_FreeFunc>(fn)(o, 0);
}

TEST(PayloadConversion, RefusesMalformedBodies) {
  const Keys& k = TheKeys();
  std::mt19937 g(4);
  Bytes out;
  // Code 9: whole blocks only, last byte at most 15, prefix of at least 16 bytes.
  EXPECT_FALSE(Convert(9, k.aes.data(), 0, Bytes(20, 0), out));
  EXPECT_FALSE(Convert(9, k.aes.data(), 0, Bytes(8, 0), out));
  for (int last : {16, 200}) {
    Bytes plain(48, 0);
    // The last byte may count at most 15, so 16 is the first bad value. The block is enciphered
    // with Rijndael directly because the converter would write a valid count itself.
    plain.back() = uint8_t(last);
    Bytes c(48);
    Rijndael r;
    r.init(Rijndael::CBC, Rijndael::Encrypt, k.aes.data(), 32);
    r.blockEncrypt(plain.data(), 48 * 8, c.data());
    EXPECT_FALSE(Convert(9, k.aes.data(), 0, c, out)) << last;
  }
  // A deciphered body shorter than its prefix.
  Bytes five(5, 9), c(16);
  // Five bytes fit in one block with a valid count, so the cipher step succeeds and the refusal
  // comes from the missing 16-byte prefix.
  ASSERT_EQ(OpenSSL_Encrypt_Aes(k.aes.data(), 32, five.data(), 5, c.data()), 16);
  EXPECT_FALSE(Convert(9, k.aes.data(), 0, c, out));
  // Code 6: bad padding and partial blocks.
  EXPECT_FALSE(Convert(6, k.aes.data(), 0, Bytes(20, 0), out));
  // The key and these bytes come from fixed seeds, so random data that happens to end in valid
  // padding cannot turn up on some runs and not on others.
  EXPECT_FALSE(Convert(6, k.aes.data(), 0, RandomBytes(32, g), out));
  // Code 8: short input, damaged zlib, claimed size beyond the limit.
  EXPECT_FALSE(Convert(8, nullptr, 0, Bytes(15, 0), out));
  Bytes good;
  Bytes big = Compressible(100000, g);
  ASSERT_TRUE(Convert(8, nullptr, 1, big, good));
  Bytes damaged = good;
  // Byte 20 is the fifth byte of the zlib stream, past the 16-byte prefix, so the prefix itself
  // stays believable.
  damaged[20] ^= 0xFF;
  EXPECT_FALSE(Convert(8, nullptr, 0, damaged, out));
  Bytes truncated(good.begin(), good.end() - 10);
  EXPECT_FALSE(Convert(8, nullptr, 0, truncated, out));
  Bytes lying = good;
  const uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(lying.data(), &huge, 4);
  EXPECT_FALSE(Convert(8, nullptr, 0, lying, out));
  // A claim within the limit but far above the body: the real bytes come back.
  const uint32_t inflated = 0x3FFFF000u;
  // The claim is 4096 bytes short of 1 GiB while the body makes 100000. The returned length must
  // therefore come from the stream, with the claim serving as an upper bound.
  std::memcpy(lying.data(), &inflated, 4);
  ASSERT_TRUE(Convert(8, nullptr, 0, lying, out));
  EXPECT_EQ(out, big);
  // A plain length that understates the body: output stops at the claim.
  Bytes under = good;
  const uint32_t small = 1000;
  std::memcpy(under.data(), &small, 4);
  // A claim of 1000 for a 100000-byte body ends in a refusal; the first 1000 bytes are not handed
  // out as if they were the whole.
  EXPECT_FALSE(Convert(8, nullptr, 0, under, out));
  {
    LimitGuard limit(50000);
    EXPECT_FALSE(Convert(8, nullptr, 0, good, out));
    Bytes z;
    // Encoding 100000 bytes still works under the limit of 50000; it is inflating them again that
    // is refused.
    ASSERT_TRUE(Convert(5, nullptr, 1, big, z));
    EXPECT_FALSE(Convert(5, nullptr, 0, z, out));
  }
  // Code 5: a stream that inflates far beyond the limit is cut off, not held.
  {
    LimitGuard limit(1 << 20);
    Bytes zeros(8 << 20, 0), z;
    ASSERT_TRUE(Convert(5, nullptr, 1, zeros, z));
    // 8 MiB of zeros shrink to less than 20000 bytes, so the size of the encoded body says nothing
    // about what it will take to hold the result.
    EXPECT_LT(z.size(), 20000u);
    EXPECT_FALSE(Convert(5, nullptr, 0, z, out));
    Bytes exact(1 << 20, 0);
    ASSERT_TRUE(Convert(5, nullptr, 1, exact, z));
    // The limit is inclusive: a body of exactly 1 MiB passes.
    ASSERT_TRUE(Convert(5, nullptr, 0, z, out));
    EXPECT_EQ(out.size(), size_t(1) << 20);
  }
  Bytes z5;
  ASSERT_TRUE(Convert(5, nullptr, 1, big, z5));
  // A zlib stream ends in a four-byte checksum, so cutting one byte leaves the compressed data
  // whole. The body must still be refused, since it can no longer be verified.
  EXPECT_FALSE(Convert(5, nullptr, 0, Bytes(z5.begin(), z5.end() - 1), out));
  EXPECT_FALSE(Convert(5, nullptr, 0, RandomBytes(100, g), out));
  // Own and OpenSSL RSA: partial blocks and damaged data.
  EXPECT_FALSE(Convert(7, k.ownPriv, 0, Bytes(127, 1), out));
  // A whole 128-byte block passes the length check, so here the refusal has to come from what the
  // block deciphers to.
  EXPECT_FALSE(Convert(7, k.ownPriv, 0, RandomBytes(128, g), out));
  EXPECT_FALSE(Convert(10, k.sslPriv.data(), 0, Bytes(127, 1), out));
  EXPECT_FALSE(Convert(10, k.sslPriv.data(), 0, RandomBytes(128, g), out));
}

// ---------------------------------------------------------------- frame reader

TEST(FrameReader, ShortBuffersMagicAndLength) {
  Bytes hb = Frame(5, 0, {});
  ZOL_Protocol r;
  // 0 asks for more bytes, a positive result is the size of the frame consumed, and a negative one
  // refuses the input. One byte short of the 84-byte header is still a request for more.
  EXPECT_EQ(r.receive(hb.data(), 83, nullptr, false), 0);
  EXPECT_EQ(r.receive(hb.data(), 84, nullptr, false), 84);
  EXPECT_EQ(r.GetType(), 0u);
  EXPECT_EQ(r.GetData(), nullptr);
  EXPECT_EQ(r.GetDataHeader(), nullptr);
  // The length counts from after the 8-byte data header, so a frame without one reports 0 - 8 =
  // -8. That differs from the 0 of a data header with an empty payload, tested at the end.
  EXPECT_EQ(r.GetDataLength(), -8);
  EXPECT_EQ(r.GetVID(), 5u);
  EXPECT_EQ(r.GetPkgLength(), 84);

  Bytes f = Frame(1, 0, Body(513, {1, 2, 3}));
  EXPECT_EQ(r.receive(f.data(), 84, nullptr, false), 0);
  // The reader still held the 84-byte frame from above. Asking for more bytes drops it, so a
  // caller cannot mistake the old frame for the new one.
  EXPECT_EQ(r.GetProtocolHeader(), nullptr);
  EXPECT_EQ(r.receive(f.data(), f.size() - 1, nullptr, false), 0);
  Bytes rev = f;
  // Swaps the byte order of the magic, as a sender of the other endianness would write it.
  std::reverse(rev.begin(), rev.begin() + 4);
  EXPECT_EQ(r.receive(rev.data(), rev.size(), nullptr, false), -1);
  EXPECT_EQ(r.GetVID(), 0u);
  // A negative length is refused like a bad magic, before any size arithmetic.
  Bytes neg = f;
  const int32_t minus = -84;
  // The length field sits at byte 16. With -84 the frame size would come to 84 - 84 = 0, which
  // would read as a request for more bytes and wait forever.
  std::memcpy(neg.data() + 16, &minus, 4);
  EXPECT_EQ(r.receive(neg.data(), neg.size(), nullptr, false), -1);
  const int32_t most = INT32_MIN;
  std::memcpy(neg.data() + 16, &most, 4);
  EXPECT_EQ(r.receive(neg.data(), neg.size(), nullptr, false), -1);
  // A length whose frame size the int result cannot report is refused up
  // front rather than waited for; the largest countable one is waited for.
  for (int32_t len : {INT32_MAX, INT32_MAX - 83}) {
    // INT32_MAX - 83 plus the 84 header bytes is one more than an int can hold. INT32_MAX - 84
    // below gives exactly INT32_MAX and is the largest length that still fits.
    std::memcpy(neg.data() + 16, &len, 4);
    EXPECT_EQ(r.receive(neg.data(), neg.size(), nullptr, false), -1) << len;
    EXPECT_EQ(r.receive(neg.data(), neg.size(), nullptr, true), -1) << len;
  }
  const int32_t largest = INT32_MAX - 84;
  std::memcpy(neg.data() + 16, &largest, 4);
  EXPECT_EQ(r.receive(neg.data(), neg.size(), nullptr, false), 0);
  // A body too short for the data header.
  for (size_t n = 1; n < 8; ++n) {
    Bytes s = Frame(1, 0, Bytes(n, 0));
    EXPECT_EQ(r.receive(s.data(), s.size(), nullptr, false), ZOL_Protocol::RECV_BAD_BODY) << n;
    EXPECT_EQ(r.GetProtocolHeader(), nullptr);
    // Raw mode skips decoding but not this check, so a held frame with a body has room for its
    // data header.
    EXPECT_EQ(r.receive(s.data(), s.size(), nullptr, true), ZOL_Protocol::RECV_BAD_BODY) << n;
  }
  // Data-header-only frame.
  Bytes d = Frame(2, 0, Body(514, {}));
  ASSERT_EQ(r.receive(d.data(), d.size(), nullptr, false), 92);
  EXPECT_EQ(r.GetDataLength(), 0);
  EXPECT_EQ(r.GetType(), 514u);
}

// Cuts a run of twelve frames, a data frame and a heartbeat in turn, the way a receive loop would:
// read one frame, step on by the returned size, go on. Even entries of sizes are data frames, so
// entry i belongs to payload i / 2.
TEST(FrameReader, CutsConcatenatedAndTruncatedBuffers) {
  std::mt19937 g(8);
  Bytes all;
  std::vector<Bytes> payloads;
  std::vector<size_t> sizes;
  for (int i = 0; i < 6; ++i) {
    // Even rounds make random payloads of 0, 14 and 28 bytes, odd ones compressible payloads of
    // 1003, 3003 and 5003 bytes, so the run mixes tiny and large frames.
    Bytes p = i % 2 ? Compressible(1000 * i + 3, g) : RandomBytes(size_t(i * 7), g);
    payloads.push_back(p);
    std::string fr = zolproto::EncodeFrame(uint32_t(100 + i), uint32_t(513 + i), p.data(), p.size());
    sizes.push_back(fr.size());
    all.insert(all.end(), fr.begin(), fr.end());
    Bytes hb = Frame(uint32_t(200 + i), 0, {});
    all.insert(all.end(), hb.begin(), hb.end());
    sizes.push_back(84);
  }
  size_t pos = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ZOL_Protocol r;
    // Every truncation of the remaining frame asks for more bytes.
    for (size_t cut : {size_t(0), size_t(1), size_t(83), sizes[i] - 1}) {
      // The piece is copied into a vector of its own, so a read past the cut would leave that
      // allocation, where a memory checker can notice it.
      Bytes part(all.begin() + long(pos), all.begin() + long(pos + cut));
      EXPECT_EQ(r.receive(part.data(), part.size(), nullptr, false), 0);
    }
    // Gets the whole rest of the run but must report just the first frame, or the bytes of the
    // next one would be lost.
    ASSERT_EQ(r.receive(all.data() + pos, all.size() - pos, nullptr, false), int(sizes[i])) << i;
    if (i % 2 == 0) {
      const Bytes& p = payloads[i / 2];
      EXPECT_EQ(r.GetVID(), 100 + i / 2);
      EXPECT_EQ(r.GetType(), 513 + i / 2);
      EXPECT_EQ(uint32_t(r.GetProtocolHeader()->prop), 0u);
      EXPECT_EQ(r.GetDataLength(), int64_t(p.size()));
      EXPECT_EQ(Bytes(r.GetData(), r.GetData() + p.size()), p);
    } else {
      EXPECT_EQ(r.GetDataLength(), -8);
    }
    pos += sizes[i];
  }
  EXPECT_EQ(pos, all.size());
}

TEST(FrameReader, ZlibBodies) {
  std::mt19937 g(2);
  Bytes p = Compressible(5000, g);
  std::string fr = zolproto::EncodeFrame(9, 513, p.data(), p.size());
  Bytes f = ToBytes(fr);
  const int32_t sentLen = int32_t(f.size() - 84);
  // The sender compressed this body by itself; the rest of the test depends on that.
  ASSERT_EQ(uint32_t(reinterpret_cast<tagPROTOCOLHEADER*>(f.data())->prop), 5u);
  // Raw: held undecoded, the kind from the header's last word.
  reinterpret_cast<tagPROTOCOLHEADER*>(f.data())->typeOrTrailer = 77;
  ZOL_Protocol r;
  ASSERT_EQ(r.receive(f.data(), f.size(), nullptr, true), int(f.size()));
  // 77 was put into the header alone, while the data header inside the compressed body still says
  // 513. GetType thus shows which of the two the reader used: 77 here and 513 after decoding.
  EXPECT_EQ(r.GetType(), 77u);
  EXPECT_EQ(r.GetDataLength(), sentLen - 8);
  // Decoded: the header now describes the plain body.
  ASSERT_EQ(r.receive(f.data(), f.size(), nullptr, false), int(f.size()));
  EXPECT_EQ(uint32_t(r.GetProtocolHeader()->prop), 0u);
  // 5000 payload bytes and the 8-byte data header: the length now counts plain bytes and no longer
  // the compressed ones on the wire.
  EXPECT_EQ(int32_t(r.GetProtocolHeader()->length), int32_t(p.size() + 8));
  EXPECT_EQ(r.GetType(), 513u);
  EXPECT_EQ(Bytes(r.GetData(), r.GetData() + p.size()), p);
  // Damaged, truncated or too small once inflated: refused, nothing held.
  Bytes bad = ToBytes(fr);
  // Byte 100 lies 16 bytes into the compressed body, so the header stays valid and it is the
  // inflation that fails.
  bad[100] ^= 0x55;
  EXPECT_EQ(r.receive(bad.data(), bad.size(), nullptr, false), ZOL_Protocol::RECV_BAD_BODY);
  EXPECT_EQ(r.GetProtocolHeader(), nullptr);
  uLongf zlen = compressBound(5);
  Bytes z(zlen);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  compress(z.data(), &zlen, five, 5);
  z.resize(zlen);
  // The stream itself is sound but makes five bytes, fewer than the data header needs. The length
  // check therefore has to be repeated after inflating.
  Bytes tiny = Frame(1, 5, z);
  EXPECT_EQ(r.receive(tiny.data(), tiny.size(), nullptr, false), ZOL_Protocol::RECV_BAD_BODY);
  {
    LimitGuard limit(1000);
    Bytes f2 = ToBytes(fr);
    EXPECT_EQ(r.receive(f2.data(), f2.size(), nullptr, false), ZOL_Protocol::RECV_BAD_BODY);
  }
}

TEST(FrameReader, CallerKeyForAesCodes) {
  const Keys& k = TheKeys();
  std::mt19937 g(12);
  for (int code : {6, 9}) {
    Bytes body = Body(1026, RandomBytes(3000, g));
    Bytes enc;
    ASSERT_TRUE(Convert(code, k.aes.data(), 1, body, enc));
    // The header repeats kind 1026, so the frame can be sorted by kind even while its body is
    // still encoded.
    Bytes f = Frame(3, uint32_t(code), enc, nullptr, 1026);
    ZOL_Protocol r;
    // Without a key the frame is held encoded.
    ASSERT_EQ(r.receive(f.data(), f.size(), nullptr, false), int(f.size()));
    EXPECT_EQ(uint32_t(r.GetProtocolHeader()->prop), uint32_t(code));
    EXPECT_EQ(r.GetType(), 1026u);
    ASSERT_EQ(r.receive(f.data(), f.size(), const_cast<uint8_t*>(k.aes.data()), false), int(f.size()));
    EXPECT_EQ(uint32_t(r.GetProtocolHeader()->prop), 0u);
    EXPECT_EQ(int32_t(r.GetProtocolHeader()->length), int32_t(body.size()));
    // Starts 8 bytes before the payload to take in the data header, so all 3008 decoded bytes are
    // compared.
    EXPECT_EQ(Bytes(r.GetData() - 8, r.GetData() + body.size() - 8), body);
  }
}

TEST(FrameReader, KeyFilesForRsaCodes) {
  const Keys& k = TheKeys();
  std::mt19937 g(13);
  Bytes body = Body(513, RandomBytes(500, g));
  Bytes enc7, enc10, enc10big;
  ASSERT_TRUE(Convert(7, k.ownPub, 1, body, enc7));
  ASSERT_TRUE(Convert(10, k.sslPub.data(), 1, body, enc10));
  ASSERT_TRUE(Convert(10, k.sslPub2048.data(), 1, body, enc10big));
  // The header says 999 and the encoded body says 513, so the reported type tells whether a key
  // was found and worked. Either way receive returns the full frame size: a body that cannot be
  // decoded is held, not refused.
  auto check = [&](const Bytes& enc, uint32_t prop, const char* name, bool decoded) {
    Bytes f = Frame(4, prop, enc, name, 999);
    ZOL_Protocol r;
    EXPECT_EQ(r.receive(f.data(), f.size(), nullptr, false), int(f.size()));
    if (decoded) {
      EXPECT_EQ(r.GetType(), 513u) << name;
      EXPECT_EQ(r.GetDataLength(), int64_t(body.size() - 8));
      // Repeats the check above as a condition, so a wrong length does not lead to reading past
      // the held frame.
      if (r.GetDataLength() == int64_t(body.size() - 8)) {
        EXPECT_EQ(Bytes(r.GetData(), r.GetData() + body.size() - 8), Bytes(body.begin() + 8, body.end()));
      }
    } else {
      EXPECT_EQ(r.GetType(), 999u) << name;
      EXPECT_EQ(uint32_t(r.GetProtocolHeader()->prop), prop);
    }
  };
  TempCwd cwd;
  // No key files at all: held encoded.
  check(enc7, 7, "", false);
  check(enc10, 10, "srv", false);
  // The fallback name serves an empty or missing name.
  {
    Bytes file(1024, 0);
    // An own key takes 296 bytes, the rest of the 1024-byte file being zero.
    std::memcpy(file.data(), k.ownPriv, 296);
    TempCwd::Write("keys/_DYAPXL_.pri", file.data(), file.size());
    check(enc7, 7, "", true);
    check(enc7, 7, "missing", true);
    // A name that is not a plain file name never reaches the path.
    TempCwd::Write("keys/srv7.pri", file.data(), 1023);  // short: skipped
    // The named file is one byte short and is passed over, so the good fallback key decodes the
    // frame. Once the fallback is replaced below, the same call fails, which proves which key was
    // used here.
    check(enc7, 7, "srv7", true);
    Bytes wrong(1024, 0);
    std::memcpy(wrong.data(), k.ownPub, 296);  // wrong key under the fallback
    TempCwd::Write("keys/_DYAPXL_.pri", wrong.data(), wrong.size());
    check(enc7, 7, "srv7", false);
    TempCwd::Write("keys/srv7.pri", file.data(), file.size());
    // With a full-size file the named key comes first, although the fallback still holds the wrong
    // key.
    check(enc7, 7, "srv7", true);
    // Names that are not plain file names never reach the path: the
    // (wrong) fallback key is used instead.
    check(enc7, 7, "../keys/srv7", false);
    check(enc7, 7, "./srv7", false);
    EXPECT_EQ(system("mkdir -p sub/keys && cp keys/srv7.pri sub/keys/x.pri"), 0);
    check(enc7, 7, "sub/keys/x", false);
  }
  {
    // OpenSSL keys: 1024-byte and 2048-byte files, ".pri2".
    TempCwd::Write("keys/srv.pri2", k.sslPriv.data(), 1023);
    // Neither a complete ".pri2" for this name nor a fallback ".pri2" exists yet. The fallback
    // ".pri" is there but does not serve code 10.
    check(enc10, 10, "srv", false);
    TempCwd::Write("keys/_DYAPXL_.pri2", k.sslPriv.data(), 1024);
    check(enc10, 10, "srv", true);
    TempCwd::Write("keys/big.pri2", k.sslPriv2048.data(), 2048);
    check(enc10big, 10, "big", true);
    // A 2048-bit blob cut short of its DER falls back.
    TempCwd::Write("keys/cut.pri2", k.sslPriv2048.data(), 1100);
    // Both results together show the fallback at work: the cut 2048-bit key cannot decode its own
    // frame, while the 1024-bit frame decodes under the same name.
    check(enc10big, 10, "cut", false);
    check(enc10, 10, "cut", true);
    unsigned char buf[ZOL_KEYFILE_MAX];
    EXPECT_EQ(ZOL_Protocol::Get_Private_RsaKey("big", buf, true), buf);
    EXPECT_EQ(0, std::memcmp(buf, k.sslPriv2048.data(), 2048));
    // Own keys stay within a 1024-byte buffer, found or not.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(ZOL_Protocol::Get_Private_RsaKey("nothing", buf, false), buf);  // the fallback
    EXPECT_EQ(0, std::memcmp(buf, k.ownPub, 296));
    EXPECT_EQ(std::count(buf + 1024, buf + sizeof buf, 0xEE), long(sizeof buf - 1024));
    EXPECT_EQ(std::remove("keys/_DYAPXL_.pri"), 0);
    // With the named file and the fallback both gone the result is null, which receive turns into
    // a held frame.
    EXPECT_EQ(ZOL_Protocol::Get_Private_RsaKey("nothing", buf, false), nullptr);
    EXPECT_EQ(std::count(buf + 1024, buf + sizeof buf, 0xEE), long(sizeof buf - 1024));
    EXPECT_EQ(system("mkdir keys/dir.pri2"), 0);
    EXPECT_EQ(ZOL_Protocol::Get_Private_RsaKey("dir", buf, true), buf);  // a directory is no key: fallback
  }
  // Separators of either kind, a double dot anywhere, blanks, high bytes and the empty name are
  // refused. Single dots, dashes and underscores pass, so "srv-1.v2" is good while "x..y" is not.
  for (const char* bad : {"", "../x", "a/b", "a\\b", "..", "x..y", "sp ace", "\xC4\xE3"})
    EXPECT_FALSE(ZOL_Protocol::KeyNameSafe(bad)) << bad;
  for (const char* good : {"_DYAPXL_", "srv-1.v2", "A"}) EXPECT_TRUE(ZOL_Protocol::KeyNameSafe(good)) << good;
  // 40 characters is the longest name accepted.
  EXPECT_FALSE(ZOL_Protocol::KeyNameSafe(std::string(41, 'a').c_str()));
  EXPECT_TRUE(ZOL_Protocol::KeyNameSafe(std::string(40, 'a').c_str()));
}

TEST(FrameReader, FlagsAndTrailer) {
  Bytes payload(40, 0);
  // Trailer of 20 bytes: 5 uninterpreted, key length 6, the key, padding.
  const int32_t keyLen = 6;
  // The payload has 40 bytes and the trailer is its last 20, so the trailer starts at 20, the key
  // length sits at 25 and the key at 29.
  std::memcpy(payload.data() + 20 + 5, &keyLen, 4);
  std::memcpy(payload.data() + 20 + 9, "SECRET", 6);
  for (uint8_t flags : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x06), uint8_t(0x02), uint8_t(0x7F)}) {
    Bytes f = Frame(1, 0, Body(513, payload, flags), nullptr, 20);
    ZOL_Protocol r;
    ASSERT_EQ(r.receive(f.data(), f.size(), nullptr, false), int(f.size()));
    EXPECT_EQ(r.Win64Client(), flags & 1);
    // Bit 0 is the Win64 flag and three two-bit fields follow. A compute option of 3 reads as 0,
    // so 0x06 gives 0 while 0x02 gives 1; 0x7F sets all the fields and gives 1, 0, 3 and 3.
    const int co = (flags >> 1) & 3;
    EXPECT_EQ(r.ComputeOption(), co == 3 ? 0 : co);
    EXPECT_EQ(r.RunPriority(), (flags >> 3) & 3);
    EXPECT_EQ(r.ClientProgID(), (flags >> 5) & 3);
    EXPECT_TRUE(r.IsOpenSSL());
    // 40 payload bytes less the 20 of the trailer.
    EXPECT_EQ(r.GetDataLengthEx(), 20);
    EXPECT_EQ(r.GetDataLengthRaw(), 20);
    int n = 0;
    const unsigned char* key = r.GetCryptKey(&n);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), 6), "SECRET");
  }
  // w is the trailer length in the header; the two flags are the expected results. The key starts
  // at trailer byte 9, so it fits when 9 + keyLen <= w: 11 just fits in 20 and 12 does not.
  // INT32_MAX checks that this sum is not allowed to wrap.
  struct T {
    uint32_t w;
    int32_t keyLen;
    bool key;
    bool openssl;
  } cases[] = {
      {41, 6, false, false},                       // longer than the payload
      {0, 6, false, false},  {8, 6, false, true},  // too short for the key length field
      {9, 1, false, true},                         // key would end past the trailer
      {20, 11, true, true},                        // exactly fills the trailer
      {20, 12, false, true}, {20, -1, false, true}, {20, INT32_MAX, false, true},
  };
  for (const auto& c : cases) {
    Bytes p(40, 0);
    // The length field ends at trailer byte 9, so shorter trailers have no room for it and stay
    // zero. For w = 20 it lands at payload byte 25.
    if (c.w >= 9) std::memcpy(p.data() + 40 - c.w + 5, &c.keyLen, 4);
    Bytes f = Frame(1, 0, Body(513, p), nullptr, c.w);
    ZOL_Protocol r;
    ASSERT_EQ(r.receive(f.data(), f.size(), nullptr, false), int(f.size()));
    EXPECT_EQ(r.IsOpenSSL(), c.openssl) << c.w;
    EXPECT_EQ(r.GetCryptKey() != nullptr, c.key) << c.w << "/" << c.keyLen;
  }
  // A reader that holds nothing answers with zeros and nulls, and setting a vid on it has no
  // effect.
  ZOL_Protocol empty;
  EXPECT_EQ(empty.GetCryptKey(), nullptr);
  EXPECT_FALSE(empty.IsOpenSSL());
  EXPECT_EQ(empty.GetType(), 0u);
  EXPECT_EQ(empty.GetVersion(), 0);
  empty.SetVID(3);
  EXPECT_EQ(empty.GetVID(), 0u);
}

TEST(FrameReader, HeldPackets) {
  Bytes f = Frame(6, 0, Body(1025, {'h', 'i', 0}));
  // Wraps the caller's buffer without copying it, so SetVID writes through to f, and f has to
  // outlive the view.
  ZOL_Protocol view(f.data());
  EXPECT_EQ(view.GetType(), 1025u);
  EXPECT_EQ(view.GetDataLength(), 3);
  view.SetVID(77);
  EXPECT_EQ(uint32_t(reinterpret_cast<tagPROTOCOLHEADER*>(f.data())->vid), 77u);
  // Owned: released with ZOL_Free (checked by the leak checker).
  void* copy = ZOL_Malloc(f.size());
  std::memcpy(copy, f.data(), f.size());
  ZOL_Protocol owner;
  // true hands the block over to the reader, so the test must not free copy itself. Taking the
  // next packet has to release it, while f, passed with false, stays with its vector.
  owner.SetData(copy, true);
  EXPECT_EQ(owner.GetType(), 1025u);
  owner.SetData(f.data(), false);
  EXPECT_EQ(owner.GetVID(), 77u);
  owner.reset();
  EXPECT_EQ(owner.GetBase(), nullptr);
  // A held header-only packet has no data header.
  Bytes hb = Frame(1, 0, {});
  ZOL_Protocol h(hb.data());
  EXPECT_EQ(h.GetDataHeader(), nullptr);
}
