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

// A fresh block of at least bytes (>= kHugePagesFrom) for a caller that fills it whole: a mapping
// of its own that starts on a 2 MiB boundary, advised huge pages, so that no part of it faults in
// by 4 KiB (an unaligned block keeps up to 2 MiB at each end in small pages). Its length is
// rounded up to whole huge pages unless that would add more than an eighth. nullptr when the
// system gives none. Under the address sanitizer it is the C heap's, so that overruns are seen.
void* MapHuge(size_t bytes);
// Gives back a block of MapHuge(bytes), with the same bytes.
void UnmapHuge(void* p, size_t bytes);

}  // namespace zol
