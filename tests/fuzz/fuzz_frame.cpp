// Fuzz entry for the frame reader and the decode direction of the payload
// conversion. The input is a run of frames as received from a peer, cut and
// decoded one after another, each payload handed to the message decoders; the
// whole input is also offered to every decode code directly.
//
// CI replays tests/data/fuzz/frame/ through test_protocol_corpus. To fuzz by
// hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/ff && for f in runtime/*/*.cpp protocol/*.cpp; do
//     clang++ -std=c++17 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -I. -c $f
//       -o /tmp/ff/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_frame.cpp
//     /tmp/ff/*.o -lcrypto -lz -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams
//     -lboost_date_time -lboost_chrono -lpthread -ldl -luuid -o /tmp/ff/fuzz_frame
//   mkdir -p /tmp/ff/corpus && cp tests/data/fuzz/frame/* /tmp/ff/corpus/
//   /tmp/ff/fuzz_frame -max_len=65536 -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_total_time=900
//   /tmp/ff/corpus
//
// (the wrapped lines above are one command each.) Inputs that fail go into
// tests/data/fuzz/frame/ so that CI replays them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/convert.h"
#include "protocol/openssl_cipher.h"
#include "protocol/rsa.h"
#include "protocol/zol_protocol.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"

namespace fuzz_frame {

// Fixed keys so that codes 6 and 9 (caller's key) and 7 and 10 (blobs) are
// reached; the blobs are made once per process.
struct FuzzKeys {
  unsigned char aes[32];
  unsigned char ownPub[800], ownPriv[800];
  unsigned char sslPub[1024], sslPriv[1024];
  FuzzKeys() {
    for (int i = 0; i < 32; ++i) aes[i] = static_cast<unsigned char>(i * 7 + 1);
    std::memset(ownPub, 0, sizeof ownPub);
    std::memset(ownPriv, 0, sizeof ownPriv);
    std::memset(sslPub, 0, sizeof sslPub);
    std::memset(sslPriv, 0, sizeof sslPriv);
    int a = 0, b = 0;
    vq_GenKey_rsa(ownPub, &a, ownPriv, &b, 256, nullptr);
    OpenSSL_GenKey_rsa(sslPub, &a, sslPriv, &b, 512, nullptr);
  }
};

inline const FuzzKeys& Keys() {
  static const FuzzKeys k;
  return k;
}

// Reads every byte the reader exposes so that a wrong pointer or length shows.
inline unsigned Touch(const ZOL_Protocol& p) {
  unsigned sum = 0;
  sum += p.GetVID() + p.GetType() + p.GetVersion();
  sum += unsigned(p.Win64Client() + p.ComputeOption() + p.RunPriority() + p.ClientProgID());
  sum += unsigned(p.GetDataLengthEx() + p.GetDataLengthRaw() + p.IsOpenSSL() + p.GetPkgLength());
  const char* ev = p.GetEventName();
  for (int i = 0; ev && i < 20; ++i) sum += static_cast<unsigned char>(ev[i]);
  const int64_t n = p.GetDataLength();
  const unsigned char* d = p.GetData();
  for (int64_t i = 0; d && i < n; ++i) sum += d[i];
  int keyLen = 0;
  const unsigned char* key = p.GetCryptKey(&keyLen);
  for (int i = 0; key && i < keyLen; ++i) sum += key[i];
  return sum;
}

// Every reply decoder the client runs, plus the request decoders, on a payload.
inline void DecodeBodies(void* d, int n) {
  int e = 0, a = 0, b = 0, count = 0;
  char *m = nullptr, *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, *s4 = nullptr;
  double x = 0;
  bool flag = false;
  void* bytes = nullptr;
  auto release = [&] {
    ZOL_Free(m), ZOL_Free(s1), ZOL_Free(s2), ZOL_Free(s3), ZOL_Free(s4), ZOL_Free(bytes);
    m = s1 = s2 = s3 = s4 = nullptr;
    bytes = nullptr;
  };
  c_zolDecodeProtocolReturnError(d, n, &e, &m);
  release();
  c_zolDecodeProtocolLoginReturnEx(d, n, &e, &m, &s1);
  release();
  c_zolDecodeProtocolLoginEx2(d, n, &s1, &s2, &x, &flag, &s3, &s4, &m);
  release();
  TObject *res = nullptr, *env = nullptr;
  if (c_zolDecodeProtocolExecuteFuncReturn(d, n, &e, &m, &res, &env) == 1 && res) {
    ZOL_FreeObj(ZOL_GetGlobalL(), res);
    ZOL_FreeObj(ZOL_GetGlobalL(), env);
  }
  release();
  std::vector<double> hs;
  std::vector<std::string> ns;
  std::vector<int> ss, es;
  c_zolDecodeProtocolListRunningBackgroundFuncReturn(d, n, &e, &m, &count, hs, ns, ss, es);
  release();
  int* stamps = nullptr;
  char** keys = nullptr;
  double* dates = nullptr;
  count = 0;
  if (c_zolDecodeProtocolListReturnEx(d, n, &e, &m, &a, &count, &stamps, &keys, &dates) == 1 && count > 0) {
    for (int i = 0; i < count; ++i) ZOL_Free(keys[i]);
    ZOL_Free(keys), ZOL_Free(stamps), ZOL_Free(dates);
  }
  release();
  c_zolDecodeProtocolDownloadKeyReturnEx(d, n, &e, &m, &a, &b, &s1, &bytes, &count, &x);
  release();
  c_zolDecodeProtocolUploadKeyReturnEx(d, n, &e, &m, &a, &b, &s1, &x);
  release();
  c_zolDecodeProtocolUploadKeyEx3(d, n, &a, &s1, &bytes, &count, &flag, &x, &a, &b);
  release();
  c_zolDecodeProtocolDeleteKeyReturn(d, n, &e, &m, &a, &s1);
  release();
  c_zolDecodeProtocolGetSvrTimeReturn(d, n, &e, &m, &s1);
  release();
}

inline void DecodeAll(const uint8_t* data, size_t size) {
  const FuzzKeys& k = Keys();
  const void* keys[] = {nullptr, nullptr, k.aes, k.ownPriv, k.ownPub, nullptr, k.aes, k.sslPriv, k.sslPub};
  const int codes[] = {5, 8, 6, 7, 7, 0, 9, 10, 10};
  std::vector<uint8_t> in(data, data + size);
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    void* p = in.data();
    int len = static_cast<int>(in.size());
    void* fn = nullptr;
    void* out = ConvertDataEx(codes[i], const_cast<void*>(keys[i]), 0, p, len, fn);
    if (out) {
      volatile unsigned sum = 0;
      for (int j = 0; j < len; ++j) sum = sum + static_cast<const uint8_t*>(out)[j];
      reinterpret_cast<ZOL_FreeFunc>(fn)(out, 0);
    }
  }
}

}  // namespace fuzz_frame

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Decoding rewrites the header, so work on a copy.
  std::vector<uint8_t> buf(data, data + size);
  const fuzz_frame::FuzzKeys& k = fuzz_frame::Keys();
  size_t pos = 0;
  volatile unsigned sink = 0;
  for (int round = 0; pos < buf.size() && round < 64; ++round) {
    ZOL_Protocol p;
    bool raw = (round & 1) != 0 && size % 3 == 0;
    int r = p.receive(buf.data() + pos, buf.size() - pos, const_cast<unsigned char*>(k.aes), raw);
    if (r <= 0) break;
    sink = sink + fuzz_frame::Touch(p);
    const int64_t n = p.GetDataLength();
    if (p.GetData() && n >= 0 && n <= INT32_MAX && p.GetProtocolHeader()->prop == 0)
      fuzz_frame::DecodeBodies(p.GetData(), static_cast<int>(n));
    pos += static_cast<size_t>(r);
  }
  if (size <= 4096) fuzz_frame::DecodeAll(data, size);
  return 0;
}
