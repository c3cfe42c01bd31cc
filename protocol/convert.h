#pragma once
// Payload conversion of frame bodies: zlib (code 5) and the prefixed,
// compressed and enciphered forms (codes 6 to 10).
//
// Prefixed body (codes 6 to 10 before enciphering): plain length (u32),
// compressed length (u32), 8 zero bytes, then the zlib stream.
#include <cstddef>
#include <cstdint>

// Releases a buffer handed out by these functions; the int is ignored.
typedef void (*ZOL_FreeFunc)(void*, int);
void ZOLFree(void* p, int);

// Converts length bytes at data; encode non-zero encodes. On success returns
// the new buffer, sets data, length and freeFunction (a ZOL_FreeFunc);
// the input stays the caller's. On failure returns null and changes nothing.
// Keys: 6 and 9 32 bytes of AES key; 7 a 296-byte own RSA blob; 10 an OpenSSL
// RSA blob (1024 or 2048 bytes by its bits).
void* ConvertDataEx(int code, void* key, int encode, void*& data, int& length, void*& freeFunction);
void* VqCrypt_ConvertDataEx(int code, void* key, int encode, void*& data, int& length, void*& freeFunction);

// Inflates a prop 5 body of unknown plain size; null for another prop or a
// body that does not inflate within the stream size limit.
void* unzip_data(int prop, void*& data, int& length, void*& freeFunction);
// Deflates for prop 5; null for another prop or on failure.
void* zip_data(int prop, void* input, void** output, int* length, void** freeFunction);

namespace zolproto {

// The stream size limit of the runtime: decoded bodies never grow past it.
int64_t BodySizeLimit();

// Room for inflated bytes: returns a block of at least n bytes that keeps the bytes written so
// far (a realloc), or throws.
typedef unsigned char* (*GrowFn)(void* ctx, size_t n);

// Inflates the complete zlib stream of n bytes at z straight into the caller's block, from offset
// at: the block starts at four times n (at least 4 KiB, never past the limit: the plain size is
// not known before) and doubles through grow, and zlib writes into it in large pieces, so the
// plain bytes are made once. The plain size, or -1 when the stream does not inflate or its plain
// size would pass the stream size limit.
int64_t InflateInto(const void* z, size_t n, size_t at, GrowFn grow, void* ctx);

}  // namespace zolproto
