/*
 * Checks CRC-32 over memory, over a key joined with data, and over files. The expected values come
 * from fixed constants, from zlib's crc32 on the same bytes and from a data file of keyed cases.
 * The small helpers turn text or hex into byte vectors and build temporary paths that carry the
 * process id, so test processes running side by side do not share files. The keyed form does not
 * hash the key's own text: its first byte is repeated once per key byte and once more for the
 * terminator, and the data follows.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/value/stream/crc32.h"
#include "support/test_data.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Empty data is passed as a null pointer with length 0, so the keyed function has to cope with
// that pair.
unsigned Fun(const char* key, const std::string& data) {
  auto b = Bytes(data);
  return FunCrc32(key, b.empty() ? nullptr : b.data(), static_cast<int>(b.size()));
}

std::vector<unsigned char> FromHex(const std::string& h) {
  std::vector<unsigned char> out;
  // A lone "-" marks an empty field, because reading with >> skips blanks and could not return an
  // empty word.
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::string TempPath(const char* tag) {
  return std::string(::testing::TempDir()) + "crc32_" + tag + "_" + std::to_string(::getpid());
}

}  // namespace

TEST(Crc32, MemoryVectors) {
  // Starting at 1 shows that the old value of crc is overwritten and not used as a seed; the empty
  // block below must likewise set it to 0.
  unsigned crc = 1;
  auto check = Bytes("123456789");
  EXPECT_EQ(0, Crc32(check.data(), 9, crc));
  EXPECT_EQ(0xCBF43926u, crc);
  EXPECT_EQ(0, Crc32(check.data(), 0, crc));
  EXPECT_EQ(0u, crc);
}

TEST(Crc32, KeyedVectors) {
  struct Case {
    const char* key;
    std::string data;
    unsigned want;
  };
  const Case cases[] = {
      {"ab", "xyz", 0x416DD0B2u},  // aaa + xyz
      {"", "abc", 0xEB2147CCu},    // NUL + abc
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Fun(c.key, c.data)) << c.key;
  // Not the plain concatenations.
  EXPECT_NE(Fun("ab", "xyz"), static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>("abxyz"), 5)));
  // n = 0 and n < 0: the key part alone.
  unsigned char d[3] = {1, 2, 3};
  // "key" has three bytes, so k is hashed 3 + 1 = 4 times.
  unsigned keyOnly = static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>("kkkk"), 4));
  EXPECT_EQ(keyOnly, FunCrc32("key", d, 0));
  EXPECT_EQ(keyOnly, FunCrc32("key", d, -5));
}

TEST(Crc32, KeyedAgainstPythonZlib) {
  std::string path = zoltest::DataPath("stream/crc32_keyed.txt");
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::string k, d, c;
  int n = 0;
  while (in >> k >> d >> c) {
    auto key = FromHex(k);
    // The key is passed as a C string, so it needs a terminator; an empty key becomes "".
    key.push_back(0);
    auto data = FromHex(d);
    unsigned want = static_cast<unsigned>(std::stoul(c, nullptr, 16));
    EXPECT_EQ(want, FunCrc32(reinterpret_cast<const char*>(key.data()), data.empty() ? nullptr : data.data(),
                             static_cast<int>(data.size())))
        << "line " << n;
    ++n;
  }
  // The exact count makes a cut or unreadable data file fail instead of passing with fewer cases.
  EXPECT_EQ(64, n);
}

TEST(Crc32, RandomBlocksMatchZlib) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> buf(rng() % 5000);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    unsigned crc = 0;
    Crc32(buf.data(), static_cast<unsigned>(buf.size()), crc);
    EXPECT_EQ(static_cast<unsigned>(crc32(0, buf.data(), static_cast<uInt>(buf.size()))), crc);
  }
}

TEST(Crc32, Files) {
  // A file that cannot be opened gives 0, the same value as an empty one, so the result alone does
  // not tell them apart.
  EXPECT_EQ(0u, Crc32("/nonexistent/dir/none.bin", 0));
  std::string empty = TempPath("empty");
  { std::ofstream(empty, std::ios::binary); }
  EXPECT_EQ(0u, Crc32(empty.c_str(), 0));

  // Larger than one 512 KiB chunk so the loop runs several reads.
  std::vector<unsigned char> buf(0x80000 * 2 + 1234);
  std::mt19937 rng(3);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  std::string big = TempPath("big");
  { std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), buf.size()); }
  EXPECT_EQ(static_cast<unsigned>(crc32(0, buf.data(), buf.size())), Crc32(big.c_str(), 0));
  // A negative start gives the sum of the whole file, just as 0 does.
  EXPECT_EQ(static_cast<unsigned>(crc32(0, buf.data(), buf.size())), Crc32(big.c_str(), -3));
  EXPECT_EQ(static_cast<unsigned>(crc32(0, buf.data() + 1000, buf.size() - 1000)), Crc32(big.c_str(), 1000));
  // A start 10 bytes past the end leaves nothing to hash and gives 0.
  EXPECT_EQ(0u, Crc32(big.c_str(), static_cast<int>(buf.size()) + 10));
  std::remove(empty.c_str());
  std::remove(big.c_str());
}
