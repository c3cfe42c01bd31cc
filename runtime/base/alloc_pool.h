#pragma once
// Size-class pools under ZOL_Malloc. The value model's small blocks (table
// records, node vectors, string indexes, short texts, value records) come from
// 64 KiB slabs of one block size each, carved from 4 MiB segments the pools map
// themselves: a block is known as theirs by its address alone, so ZOL_Free
// releases it on its own, in any order and from any thread. Each thread keeps a
// few free blocks per size in front of the shared slabs, so the common path
// takes no lock. A segment whose slabs are all free again goes back to the
// system (beyond a few kept for the next burst).
//
// Under the address sanitizer the bytes of a block beyond its request and
// every free block are poisoned.
#include <cstddef>

namespace zol::pool {

constexpr size_t kMaxBlock = 4096;  // larger requests are the C library's

// A block of at least n bytes (1 <= n <= kMaxBlock), 16-byte aligned; null when
// no segment could be mapped.
void* Alloc(size_t n);
// True when p lies in a segment of the pools; any address may be asked.
bool Owns(const void* p);
// Releases a block from Alloc.
void Free(void* p);
// Bytes usable at a block.
size_t BlockSize(const void* p);
// Bytes at a block that hold the caller's data: its request under the address
// sanitizer (the rest is poisoned), else the block size.
size_t Readable(const void* p);
// Bytes of the segments mapped now.
size_t MappedBytes();

}  // namespace zol::pool
