#pragma once
// Room on the stack for a deep recursion, whatever thread it starts on.
//
// The stream reader recurses once per nesting level, up to kMaxDepth levels. A level's frames
// take some 180 to 280 bytes in optimised builds and up to about 710 bytes in the sanitizer's
// unoptimised build, so the deepest legal read needs from 0.5 to 1.4 MiB: more than a small
// thread (512 KiB) has. RunWithStackRoom runs a function on the calling thread's own stack when
// that has the room, and otherwise on a stack of its own, on the same thread (so thread-locals,
// locks held and the interpreter state stay as they are).
#include <cstddef>

namespace zol_stream {

// Stack bytes one nesting level of the reader may take, in every build type, with room to spare.
constexpr size_t kStackPerLevel = 1024;

// Runs fn(arg) with at least need bytes of stack below the call. An exception fn throws comes out
// of this call as it was thrown.
void RunWithStackRoom(size_t need, void (*fn)(void*), void* arg);

}  // namespace zol_stream
