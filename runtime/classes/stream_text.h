#pragma once
// Byte strings from and to streams. The Str* functions take the script value
// of a stream object (a memory, file or handle stream; see ZOL_isStream) and
// answer false, with nothing read or written, for a value that is no stream;
// false for a short read or write, a position past the end or more than
// 2^31 - 1 bytes to read. They raise nothing.
#include <cstddef>
#include <string>

struct ZOL_State;
struct TObject;
class TAbsStream;

// The rest of the stream from its position; the position advances by what was read.
bool StrLoadFromStream(ZOL_State* L, TObject* stream, std::string& out);
bool StrSaveToStream(ZOL_State* L, TObject* stream, std::string& s);

// Reads from the position to the end into out, in int-sized pieces; false
// after a short read (out keeps what arrived). A position past the end reads
// nothing. Stream failures (integer exception 255) pass through.
bool StreamReadRest(TAbsStream* stream, std::string& out);
// Writes n bytes in int-sized pieces; false at the first short write.
bool StreamWriteAll(TAbsStream* stream, const char* p, size_t n);
