#include "runtime/docs/import_budget.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>

#include "runtime/base/sanitizer.h"

namespace zol::docs {
namespace {

thread_local ImportBudget* charged = nullptr;

// Each block carries its size and the budget it was spent on, so that freeing it gives the
// bytes back while that budget is still in charge. The header keeps malloc's alignment.
struct Header {
  uint64_t size;
  ImportBudget* budget;
};
static_assert(sizeof(Header) == 16, "blocks stay aligned as malloc's");

// A block of 4 MiB or more (the copy of the text a parse works in) is a mapping of its own,
// advised huge pages: the C library would map it in small pages, and on a fresh mapping each
// parse pays a first touch per 4 KiB page, which costs more than parsing the text. The mapping
// goes back whole when the block is freed. Under the address sanitizer every block is malloc's,
// so that overruns of pugixml's buffers are still seen.
#if defined(ZOL_ASAN) || !defined(MADV_HUGEPAGE)
constexpr uint64_t kMapFrom = UINT64_MAX;
#else
constexpr uint64_t kMapFrom = uint64_t(4) << 20;
#endif

void* Obtain(uint64_t total) {
  if (total < kMapFrom) return std::malloc(total);
  if (total > SIZE_MAX / 2) return nullptr;
  void* p = mmap(nullptr, size_t(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, size_t(total), MADV_HUGEPAGE);
  return p;
}

void Release(void* block, uint64_t total) {
  if (total < kMapFrom) return std::free(block);
  munmap(block, size_t(total));
}

void* ChargedAllocate(size_t size) {
  ImportBudget* b = charged;
  uint64_t total = uint64_t(size) + sizeof(Header);
  if (b) {
    if (total > b->Room()) return nullptr;
    b->Spend(total);  // within Room: never throws
  }
  void* p = Obtain(total);
  if (!p) {
    if (b) b->Refund(total);
    return nullptr;
  }
  *static_cast<Header*>(p) = Header{total, b};
  return static_cast<char*>(p) + sizeof(Header);
}

void ChargedDeallocate(void* q) {
  if (!q) return;
  Header* h = reinterpret_cast<Header*>(static_cast<char*>(q) - sizeof(Header));
  if (h->budget && h->budget == charged) h->budget->Refund(h->size);
  Release(h, h->size);
}

// Installed while the library loads, before any thread parses: the functions are pugixml's own
// (malloc and free) for every thread that has no budget in charge.
const bool installed = [] {
  pugi::set_memory_management_functions(ChargedAllocate, ChargedDeallocate);
  return true;
}();

}  // namespace

ImportBudget::Charging::Charging(ImportBudget* budget) : previous_(charged) {
  (void)installed;
  charged = budget;
}

ImportBudget::Charging::~Charging() { charged = previous_; }

}  // namespace zol::docs
