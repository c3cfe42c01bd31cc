// The huge-page hint for large fresh blocks: which pages of a block the kernel is told about,
// read back from the mapping's flags in /proc/self/smaps ("hg" is MADV_HUGEPAGE).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/huge_pages.h"

namespace {

constexpr size_t kHuge = size_t(2) << 20;

// Whether the mapping that holds address a carries the huge-page advice.
bool Advised(const void* a) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(a);
  while (std::getline(smaps, line)) {
    uintptr_t lo, hi;
    char dash;
    std::istringstream head(line);
    if (line.find("VmFlags:") == 0) {
      if (inside) return (" " + line + " ").find(" hg ") != std::string::npos;
    } else if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = at >= lo && at < hi;
    }
  }
  ADD_FAILURE() << "no mapping holds " << a;
  return false;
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
