#include "runtime/docs/import_budget.h"

#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>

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

void* ChargedAllocate(size_t size) {
  ImportBudget* b = charged;
  uint64_t total = uint64_t(size) + sizeof(Header);
  if (b) {
    if (total > b->Room()) return nullptr;
    b->Spend(total);  // within Room: never throws
  }
  void* p = std::malloc(total);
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
  std::free(h);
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
