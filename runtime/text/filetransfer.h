#pragma once
// Whole files as byte strings in one call, by a narrow path (passed to the C
// library as it is) or a UTF-16 path (converted to UTF-8). No charset
// conversion of the content. No function raises: failures are false.
#include <cstddef>
#include <string>

// True when the file was created (truncated) and all n bytes were written and
// flushed by a successful close. The bool is accepted and not used.
bool DataPtrSaveToFile(const char* path, const char* data, size_t n, bool unused = false);
bool StrSaveToFile(const char* path, std::string& s, bool unused = false);
bool DataPtrSaveToFileW(const char16_t* path, const char* data, size_t n);
bool StrSaveToFileW(const char16_t* path, std::string& s);
// True when the whole file (of at least one byte) was read into out. A missing
// or empty file leaves out empty; a short read leaves the bytes read.
bool StrLoadFromFile(const char* path, std::string& out, bool unused = false);
bool StrLoadFromFileW(const char16_t* path, std::string& out);
