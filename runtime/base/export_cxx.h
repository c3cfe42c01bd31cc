#pragma once
// Members of the C++ classes a hosting program calls (the start-up of the data
// directory and of logging): visible from the shared object under their C++
// names. python/exports.map lists each one; everything else C++ stays hidden.
#define ZOL_CXX_API __attribute__((visibility("default")))
