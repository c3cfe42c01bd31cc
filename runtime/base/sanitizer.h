#pragma once
// ZOL_ASAN is defined when the address sanitizer is on, under GCC
// (__SANITIZE_ADDRESS__) and under clang (__has_feature), which defines no such
// macro: code that takes memory past malloc steps aside for the sanitizer, or
// poisons what it hands out, under both compilers alike.
#if defined(__SANITIZE_ADDRESS__)
#define ZOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOL_ASAN 1
#endif
#endif
