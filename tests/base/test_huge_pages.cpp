// The huge-page hint for large fresh blocks: which pages of a block the kernel is told about,
// read back from the mapping's flags in /proc/self/smaps ("hg" is MADV_HUGEPAGE).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/huge_pages.h"
#include "runtime/base/sanitizer.h"

namespace {

constexpr size_t kHuge = size_t(2) << 20;

// The VmFlags line of the mapping that holds address a, or "" when none does.
std::string FlagsAt(const void* a) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(a);
  while (std::getline(smaps, line)) {
    uintptr_t lo, hi;
    char dash;
    std::istringstream head(line);
    if (line.find("VmFlags:") == 0) {
      if (inside) return " " + line + " ";
    } else if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = at >= lo && at < hi;
    }
  }
  return std::string();
}

// Whether the mapping that holds address a carries the huge-page advice.
bool Advised(const void* a) {
  const std::string flags = FlagsAt(a);
  if (flags.empty()) ADD_FAILURE() << "no mapping holds " << a;
  return flags.find(" hg ") != std::string::npos;
}

class HugePages : public ::testing::Test {
 protected:
  // 32 MiB of fresh memory starting on a 2 MiB boundary, never advised before.
  void SetUp() override {
    raw_ = mmap(nullptr, kRaw, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw_, MAP_FAILED);
    base_ = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw_) + kHuge - 1) & ~(kHuge - 1));
    // A kernel without transparent huge pages refuses the advice: then there is nothing to see.
    void* probe = mmap(nullptr, kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool hugePages = madvise(probe, kHuge, MADV_HUGEPAGE) == 0;
    munmap(probe, kHuge);
    if (!hugePages) GTEST_SKIP() << "no transparent huge pages here";
  }
  void TearDown() override { munmap(raw_, kRaw); }
  static constexpr size_t kRaw = (size_t(32) << 20) + kHuge;
  void* raw_ = nullptr;
  char* base_ = nullptr;
};

}  // namespace

TEST_F(HugePages, OnlyWholeHugePagesInsideTheBlockAreAdvised) {
  // A block from one page past a boundary: the partial huge pages at both ends stay as they are.
  char* block = base_ + 4096;
  const size_t bytes = zol::kHugePagesFrom + kHuge;
  zol::AdviseHugePages(block, bytes);
  EXPECT_FALSE(Advised(base_));
  EXPECT_FALSE(Advised(base_ + kHuge - 1));
  EXPECT_TRUE(Advised(base_ + kHuge));
  EXPECT_TRUE(Advised(block + bytes - 4096 - kHuge));
  EXPECT_FALSE(Advised(block + bytes - 4096));  // the huge page the block ends in
  EXPECT_FALSE(Advised(base_ + (size_t(30) << 20)));
}

TEST_F(HugePages, BlocksBelowTheThresholdAreLeftAlone) {
  zol::AdviseHugePages(base_, zol::kHugePagesFrom - 1);
  EXPECT_FALSE(Advised(base_));
  EXPECT_FALSE(Advised(base_ + kHuge));
  zol::AdviseHugePages(base_, zol::kHugePagesFrom);
  EXPECT_TRUE(Advised(base_));
  EXPECT_TRUE(Advised(base_ + zol::kHugePagesFrom - 1));
  EXPECT_FALSE(Advised(base_ + zol::kHugePagesFrom));
  zol::AdviseHugePages(nullptr, zol::kHugePagesFrom);  // nothing to advise: no effect, no fault
}

TEST_F(HugePages, MappedBlocksStartOnABoundaryAndAreAdvisedToTheirLastByte) {
  EXPECT_EQ(zol::MapHuge(zol::kHugePagesFrom - 1), nullptr);
  // Rounded to whole huge pages (15 MiB: an eighth or less added) or to small pages (8 MiB + 1).
  for (const size_t bytes : {zol::kHugePagesFrom, zol::kHugePagesFrom + 1, size_t(15) << 20}) {
    auto* p = static_cast<unsigned char*>(zol::MapHuge(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    p[0] = 1;
    p[bytes - 1] = 2;
#ifndef ZOL_ASAN
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u) << bytes;
    EXPECT_TRUE(Advised(p)) << bytes;
    EXPECT_TRUE(Advised(p + bytes - 1)) << bytes;
    if (bytes == (size_t(15) << 20)) {
      EXPECT_TRUE(Advised(p + (size_t(16) << 20) - 1));
    }
#endif
    zol::UnmapHuge(p, bytes);
#ifndef ZOL_ASAN
    EXPECT_EQ(FlagsAt(p), "") << bytes;  // the whole mapping went back
    EXPECT_EQ(FlagsAt(p + bytes - 1), "") << bytes;
#endif
  }
  zol::UnmapHuge(nullptr, zol::kHugePagesFrom);
}
