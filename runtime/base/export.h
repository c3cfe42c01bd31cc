#pragma once
// Symbols of the runtime's C API: C linkage, visible from the shared object.
// Everything else is hidden by the build's default visibility.
#ifdef __cplusplus
#define ZOL_API extern "C" __attribute__((visibility("default")))
#else
#define ZOL_API __attribute__((visibility("default")))
#endif
