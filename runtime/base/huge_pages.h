#pragma once
// Large fresh blocks that are written whole at once (a node vector, a matrix,
// a converted text, a file read in) pay one page fault per 4 KiB page on their
// first touch; on a virtual machine that costs more than writing the bytes.
// Advising huge pages turns 512 of those faults into one.
#include <cstddef>

namespace zol {

// Blocks from this size are advised.
constexpr size_t kHugePagesFrom = size_t(8) << 20;

// Advises huge pages for the 2 MiB-aligned pages inside [p, p + bytes) when
// bytes >= kHugePagesFrom, before they are first written; a hint only (no
// effect where the system has none, and the block stays the caller's).
void AdviseHugePages(void* p, size_t bytes);

}  // namespace zol
