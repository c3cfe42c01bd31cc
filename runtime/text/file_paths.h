#pragma once
// File-name and path texts in three flavours: the default one takes both '/'
// and '\' as delimiters, Win takes '\' and the drive colon, Posix '/' only;
// each for GBK text and (W) UTF-16 text. Narrow text is walked by characters,
// so a '\' that is the trail byte of a GBK character is never a delimiter.
// Results are new ZOL_Malloc blocks (release with ZOL_Free); null where stated.
#include <cstdint>

#include "runtime/base/export.h"

// Element at index (0..length-1) is '/' or '\' and no trail byte.
bool IsPathDelimiter(const char* text, int32_t index);
ZOL_API bool Vq_IsPathDelimiter(const char* text, int32_t index);
ZOL_API bool Vq_IsPathDelimiterW(const char16_t* text, int32_t index);

// A copy ending in a delimiter: '/' when the path holds a '/', else '\' when
// it holds a '\', else '/'. Both names behave the same.
ZOL_API char* Vq_IncludeTrailingPathDelimiter(const char* path);
ZOL_API char16_t* Vq_IncludeTrailingPathDelimiterW(const char16_t* path);
ZOL_API char* Vq_IncludeTrailingBackslash(const char* path);
ZOL_API char16_t* Vq_IncludeTrailingBackslashW(const char16_t* path);
// A copy without one final '/' or '\' (a trail byte stays).
ZOL_API char* Vq_ExcludeTrailingPathDelimiter(const char* path);
ZOL_API char16_t* Vq_ExcludeTrailingPathDelimiterW(const char16_t* path);
ZOL_API char* Vq_ExcludeTrailingBackslash(const char* path);
ZOL_API char16_t* Vq_ExcludeTrailingBackslashW(const char16_t* path);

// From the last '.' on, when the last character of the extension set is that
// '.'; null otherwise (".profile" has the extension ".profile").
ZOL_API char* Vq_ExtractFileExt(const char* name);
ZOL_API char* Vq_ExtractFileExtWin(const char* name);
ZOL_API char* Vq_ExtractFileExtPosix(const char* name);
ZOL_API char16_t* Vq_ExtractFileExtW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFileExtWinW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFileExtPosixW(const char16_t* name);
// After the last delimiter (the whole text without one).
ZOL_API char* Vq_ExtractFileName(const char* name);
ZOL_API char* Vq_ExtractFileNameWin(const char* name);
ZOL_API char* Vq_ExtractFileNamePosix(const char* name);
ZOL_API char16_t* Vq_ExtractFileNameW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFileNameWinW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFileNamePosixW(const char16_t* name);
// Up to and including the last delimiter; null without one.
ZOL_API char* Vq_ExtractFilePath(const char* name);
ZOL_API char* Vq_ExtractFilePathWin(const char* name);
ZOL_API char* Vq_ExtractFilePathPosix(const char* name);
ZOL_API char16_t* Vq_ExtractFilePathW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFilePathWinW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFilePathPosixW(const char16_t* name);
// The directory without its final delimiter, except where that delimiter is
// all there is (a root, "C:\", a doubled slash); empty without a delimiter.
ZOL_API char* Vq_ExtractFileDir(const char* name);
ZOL_API char* Vq_ExtractFileDirWin(const char* name);
ZOL_API char* Vq_ExtractFileDirPosix(const char* name);
ZOL_API char16_t* Vq_ExtractFileDirW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFileDirWinW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFileDirPosixW(const char16_t* name);
// The name without its extension, followed by ext.
ZOL_API char* Vq_ChangeFileExt(const char* name, const char* ext);
ZOL_API char* Vq_ChangeFileExtWin(const char* name, const char* ext);
ZOL_API char* Vq_ChangeFileExtPosix(const char* name, const char* ext);
ZOL_API char16_t* Vq_ChangeFileExtW(const char16_t* name, const char16_t* ext);
ZOL_API char16_t* Vq_ChangeFileExtWinW(const char16_t* name, const char16_t* ext);
ZOL_API char16_t* Vq_ChangeFileExtPosixW(const char16_t* name, const char16_t* ext);
// Default forms: always null. Win: "C:" from "C:...", "\\server\share" from a
// UNC name, else null.
ZOL_API char* Vq_ExtractFileDrive(const char* name);
ZOL_API char* Vq_ExtractFileDriveWin(const char* name);
ZOL_API char16_t* Vq_ExtractFileDriveW(const char16_t* name);
ZOL_API char16_t* Vq_ExtractFileDriveWinW(const char16_t* name);
// dest relative to the directory of base, with '/' (default) or '\' (Win);
// dest unchanged when the Win drives differ.
ZOL_API char* Vq_ExtractRelativePath(const char* base, const char* dest);
ZOL_API char* Vq_ExtractRelativePathWin(const char* base, const char* dest);
ZOL_API char16_t* Vq_ExtractRelativePathW(const char16_t* base, const char16_t* dest);
ZOL_API char16_t* Vq_ExtractRelativePathWinW(const char16_t* base, const char16_t* dest);
// Empty is relative; Win: a leading '\' or a ':' second is not; default and
// Posix: a leading '/' is not.
ZOL_API bool Vq_IsRelativePath(const char* path);
ZOL_API bool Vq_IsRelativePathWin(const char* path);
ZOL_API bool Vq_IsRelativePathPosix(const char* path);
ZOL_API bool Vq_IsRelativePathW(const char16_t* path);
ZOL_API bool Vq_IsRelativePathWinW(const char16_t* path);
ZOL_API bool Vq_IsRelativePathPosixW(const char16_t* path);

// Same pointer, or both non-null and equal (Win: ASCII case folded).
bool SameFileName(const char* a, const char* b);
bool SameFileName(const char16_t* a, const char16_t* b);
bool SameFileNamePosix(const char* a, const char* b);
bool SameFileNamePosix(const char16_t* a, const char16_t* b);
bool SameFileNameWin(const char* a, const char* b);
bool SameFileNameWin(const char16_t* a, const char16_t* b);
bool SameFileName2(const char* a, const char* b, bool ignoreCase);
bool SameFileName2(const char16_t* a, const char16_t* b, bool ignoreCase);
ZOL_API bool Vq_SameFileName(const char* a, const char* b);
ZOL_API bool Vq_SameFileNameW(const char16_t* a, const char16_t* b);
// memcmp over the common length (2 bytes per unit), then the length difference.
ZOL_API int32_t Vq_AnsiCompareFileName(const char* a, const char* b);
ZOL_API int32_t Vq_AnsiCompareFileNameW(const char16_t* a, const char16_t* b);
