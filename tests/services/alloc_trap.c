/* Preloaded into a crashing child: once zol_alloc_trap_armed is set, any
   malloc, calloc, realloc or free ends the process with status 97, so the
   crash handler is seen to allocate nothing. */
#include <stddef.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);

#define EXPORT __attribute__((visibility("default")))

EXPORT volatile int zol_alloc_trap_armed = 0;

static void Trap(void) {
  if (zol_alloc_trap_armed) {
    static const char msg[] = "allocation inside the crash handler\n";
    write(2, msg, sizeof msg - 1);
    _exit(97);
  }
}

EXPORT void* malloc(size_t n) {
  Trap();
  return __libc_malloc(n);
}
EXPORT void* calloc(size_t a, size_t b) {
  Trap();
  return __libc_calloc(a, b);
}
EXPORT void* realloc(void* p, size_t n) {
  Trap();
  return __libc_realloc(p, n);
}
EXPORT void free(void* p) {
  Trap();
  __libc_free(p);
}
