/*
 * Compares the room between the current frame and the thread's lowest stack address with the need,
 * then calls the function directly or on a freshly mapped stack. For the second case a Switch on
 * the caller's stack carries the function, both contexts and any exception. Entry runs the
 * function there and swaps back, after which the caller unmaps the stack and rethrows.
 */
#include "runtime/value/stream/stack_room.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <new>

#include "runtime/base/sanitizer.h"

#if defined(__SANITIZE_THREAD__)
#define ZOL_STACK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOL_STACK_TSAN 1
#endif
#endif

#ifdef ZOL_ASAN
extern "C" void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
#endif

namespace zol_stream {
namespace {

// The lowest address of this thread's stack, found once per thread; 0 when unknown.
uintptr_t StackLow() {
  thread_local uintptr_t low = 0;
  // Set before the lookup, so a failed one is not retried and low stays 0, which RunWithStackRoom
  // takes as roomy.
  thread_local bool known = false;
  if (!known) {
    known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
  }
  return low;
}

struct Switch {
  void (*fn)(void*);
  void* arg;
  ucontext_t caller, callee;
  std::exception_ptr error;
#ifdef ZOL_ASAN
  void* fakeStack = nullptr;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
#endif
};

// makecontext passes int arguments, so the Switch pointer arrives as two 32-bit halves.
void Entry(unsigned lo, unsigned hi) {
  Switch* s = reinterpret_cast<Switch*>((uintptr_t(hi) << 32) | uintptr_t(lo));
#ifdef ZOL_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &s->callerBottom, &s->callerSize);
#endif
  // An exception cannot unwind from this stack into the caller's, so it is carried across in the
  // Switch.
  try {
    s->fn(s->arg);
  } catch (...) {
    s->error = std::current_exception();
  }
#ifdef ZOL_ASAN
  __sanitizer_start_switch_fiber(nullptr, s->callerBottom, s->callerSize);
#endif
  // Entry must leave by this swap: uc_link is null, so returning would end the thread.
  swapcontext(&s->callee, &s->caller);
}

}  // namespace

void RunWithStackRoom(size_t need, void (*fn)(void*), void* arg) {
  char here;
  const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
  const uintptr_t low = StackLow();
#ifdef ZOL_STACK_TSAN
  const bool roomy = true;  // the thread sanitizer keeps its own stacks: its threads are large
#else
  // Testing sp > low first keeps the unsigned subtraction from wrapping.
  const bool roomy = low == 0 || (sp > low && sp - low >= need);
#endif
  if (roomy) {
    fn(arg);
    return;
  }
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
  const size_t size = (need + page - 1) / page * page;
  // One page below the stack stays unmapped, so an overflow faults instead of writing elsewhere.
  void* map = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  mprotect(map, page, PROT_NONE);
  char* stack = static_cast<char*>(map) + page;
  Switch s{fn, arg, {}, {}, nullptr};
  getcontext(&s.callee);
  s.callee.uc_stack.ss_sp = stack;
  s.callee.uc_stack.ss_size = size;
  s.callee.uc_link = nullptr;
  const uintptr_t p = reinterpret_cast<uintptr_t>(&s);
  makecontext(&s.callee, reinterpret_cast<void (*)()>(Entry), 2, unsigned(p & 0xFFFFFFFFu), unsigned(p >> 32));
#ifdef ZOL_ASAN
  __sanitizer_start_switch_fiber(&s.fakeStack, stack, size);
#endif
  swapcontext(&s.caller, &s.callee);
#ifdef ZOL_ASAN
  __sanitizer_finish_switch_fiber(s.fakeStack, nullptr, nullptr);
#endif
  munmap(map, size + page);
  // Rethrown only after the unmapping, so the mapping is not leaked.
  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace zol_stream
