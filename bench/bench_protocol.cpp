// Frame encode/decode of a 1 MB body against raw zlib on the same bytes, and
// the code 6 / code 9 decipher against OpenSSL's EVP AES-256-CBC.
// Built with -DZOL_BENCH=ON; prints each figure and its ratio to the baseline.
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "protocol/convert.h"
#include "protocol/openssl_cipher.h"
#include "protocol/protocol.h"
#include "protocol/rijndael.h"
#include "protocol/zol_protocol.h"

namespace {

// Microseconds per call of one round.
double Once(const std::function<void()>& fn, int reps) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) fn();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / reps;
}

// Baseline and subject in alternating rounds, best of each, so that a busy
// machine slows both alike.
void Pair(const std::function<void()>& base, const std::function<void()>& subject, int reps, double* baseUs,
          double* subjectUs) {
  *baseUs = *subjectUs = 1e300;
  for (int round = 0; round < 9; ++round) {
    double b = Once(base, reps), s = Once(subject, reps);
    if (b < *baseUs) *baseUs = b;
    if (s < *subjectUs) *subjectUs = s;
  }
}

double Time(const std::function<void()>& fn, int reps) {
  double best = 1e300;
  for (int round = 0; round < 9; ++round) {
    double us = Once(fn, reps);
    if (us < best) best = us;
  }
  return best;
}

void Report(const char* name, double us, double baseUs, const char* baseName, size_t bytes) {
  std::printf("%-34s %10.1f us  %8.1f MB/s  ratio to %s: %.3f\n", name, us, bytes / us, baseName, us / baseUs);
}

volatile size_t g_sink;

}  // namespace

int main() {
  // A reply body shaped like a table of quotes: keys, reals and integers.
  std::mt19937 g(42);
  std::vector<unsigned char> payload;
  payload.reserve(1 << 20);
  while (payload.size() < (1u << 20)) {
    const char* k = "\x06\x05\x00\x00\x00close\x00\x01";
    payload.insert(payload.end(), k, k + 12);
    double v = 10.0 + (g() % 100000) / 100.0;
    unsigned char b[8];
    std::memcpy(b, &v, 8);
    payload.insert(payload.end(), b, b + 8);
    payload.push_back(0);
    uint32_t vol = g() % 5000000;
    std::memcpy(b, &vol, 4);
    payload.insert(payload.end(), b, b + 4);
  }
  payload.resize(1 << 20);
  const size_t n = payload.size();
  std::vector<unsigned char> plain(8 + n);
  uint64_t dh = zolproto::DataHeaderWord(P_RUNFUNC);
  std::memcpy(plain.data(), &dh, 8);
  std::memcpy(plain.data() + 8, payload.data(), n);

  // zlib baseline on the same bytes (data header + payload).
  std::vector<unsigned char> zbuf(compressBound(uLong(plain.size())));
  uLongf zlen = 0;
  std::string frame;
  double zc, fe;
  Pair(
      [&] {
        zlen = zbuf.size();
        compress(zbuf.data(), &zlen, plain.data(), uLong(plain.size()));
      },
      [&] { frame = zolproto::EncodeFrame(1, P_RUNFUNC, payload.data(), n); }, 2, &zc, &fe);
  std::vector<unsigned char> back(plain.size());
  std::vector<unsigned char> work(frame.size());
  double zu, fd;
  Pair(
      [&] {
        uLongf bl = back.size();
        uncompress(back.data(), &bl, zbuf.data(), zlen);
        g_sink = bl;
      },
      [&] {
        std::memcpy(work.data(), frame.data(), frame.size());  // receive rewrites the header
        ZOL_Protocol p;
        g_sink = size_t(p.receive(work.data(), work.size(), nullptr, false)) + size_t(p.GetDataLength());
      },
      10, &zu, &fd);
  std::printf("1 MB body: %zu bytes compressed to %lu (frame %zu)\n", plain.size(), (unsigned long)zlen, frame.size());
  Report("zlib compress", zc, zc, "zlib compress", n);
  Report("frame encode", fe, zc, "zlib compress", n);
  Report("zlib uncompress", zu, zu, "zlib uncompress", n);
  Report("frame decode (receive)", fd, zu, "zlib uncompress", n);

  // Decipher: the same 1 MB of cipher text (a multiple of 16 bytes).
  unsigned char key[32];
  for (auto& b : key) b = static_cast<unsigned char>(g());
  std::vector<unsigned char> clear(n), enc(n + 32), out(n + 32);
  for (auto& b : clear) b = static_cast<unsigned char>(g());
  int encLen = vq_Encrypt(key, 32, clear.data(), int(n), enc.data());  // n + 16
  static const unsigned char iv[16] = {0};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto evpRun = [&] {
    int a = 0, b = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &a, enc.data(), encLen);
    EVP_DecryptFinal_ex(ctx, out.data() + a, &b);
    g_sink = size_t(a + b);
  };
  double evp, evp2, c9, c6;
  Pair(
      evpRun, [&] { g_sink = size_t(OpenSSL_Decrypt_Aes(key, 32, enc.data(), encLen, out.data())); }, 20, &evp, &c9);
  Pair(
      evpRun, [&] { g_sink = size_t(vq_Decrypt(key, 32, enc.data(), encLen, out.data())); }, 2, &evp2, &c6);
  if (evp2 < evp) evp = evp2;
  EVP_CIPHER_CTX_free(ctx);
  Report("EVP AES-256-CBC decrypt", evp, evp, "EVP", n);
  Report("code 9 decipher (OpenSSL)", c9, evp, "EVP", n);
  Report("code 6 decipher (own AES)", c6, evp, "EVP", n);

  // Whole conversions for context: decipher + inflate of the 1 MB body.
  for (int code : {6, 9}) {
    void* d = plain.data();
    int len = int(plain.size());
    void* fn = nullptr;
    void* e = ConvertDataEx(code, key, 1, d, len, fn);
    if (!e) return 1;
    std::vector<unsigned char> encoded(static_cast<unsigned char*>(e), static_cast<unsigned char*>(e) + len);
    ZOLFree(e, 0);
    double t = Time(
        [&] {
          void* dd = encoded.data();
          int ll = int(encoded.size());
          void* ff = nullptr;
          void* r = ConvertDataEx(code, key, 0, dd, ll, ff);
          g_sink = size_t(ll);
          ZOLFree(r, 0);
        },
        5);
    Report(code == 6 ? "code 6 full decode" : "code 9 full decode", t, zu, "zlib uncompress", n);
  }
  return 0;
}
