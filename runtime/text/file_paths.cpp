/*
 * Takes file-name texts apart, rebuilds them and compares them, for narrow and UTF-16 text and in
 * three delimiter flavours. The exported functions are thin wrappers: each picks a Sets table or a
 * delimiter and calls a template that does the work. The small overloads at the top hide the
 * difference in character width, so one template body serves both widths. The usual path is a null
 * check, a search for the last delimiter and a copy of the slice through Dup. The only data shared
 * between calls is the constant tables.
 */
#include "runtime/text/file_paths.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/text/mbchar.h"
#include "runtime/text/text_search.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"

namespace {

// Delimiter sets of one flavour, in both widths because LastDelim is handed both and uses the one
// that fits the text. The initialisers below are positional, so the field order matters. The ext
// set holds '.' as well as the delimiters: one search then tells whether a dot comes after the
// last delimiter.
struct Sets {
  const char* ext;
  const char16_t* extW;
  const char* name;
  const char16_t* nameW;
  const char* dir;
  const char16_t* dirW;
};

const Sets kDefault = {"./\\", u"./\\", "/\\", u"/\\", "\\/", u"\\/"};
const Sets kWin = {".\\:", u".\\:", "\\:", u"\\:", "\\:", u"\\:"};
const Sets kPosix = {"./", u"./", "/", u"/", "/", u"/"};

int64_t Len(const char* s) { return static_cast<int64_t>(std::strlen(s)); }
int64_t Len(const char16_t* s) { return static_cast<int64_t>(StrLen(s)); }

// Overload resolution on text picks the set; the other one is ignored. Callers count on -1 for
// "not found": FileName and RelativePath add 1 and so land on offset 0.
int32_t LastDelim(const char* set, const char16_t*, const char* text) { return Vq_LastDelimiter(set, text); }
int32_t LastDelim(const char*, const char16_t* set, const char16_t* text) { return Vq_LastDelimiterW(set, text); }

// Whether element i belongs to a multi-element character (narrow: lead or
// trail with the multibyte switch on; wide: any surrogate).
bool InChar(const char* text, int64_t len, int64_t i) { return ByteTypeIn(text, len, i) != mbSingleByte; }
bool InChar(const char16_t* text, int64_t, int64_t i) { return text[i] >= 0xD800 && text[i] <= 0xDFFF; }
bool IsTrail(const char* text, int64_t len, int64_t i) { return ByteTypeIn(text, len, i) == mbTrailByte; }
// A UTF-16 unit equal to '/' or '\' is never half of a surrogate pair, so wide text needs no trail
// test.
bool IsTrail(const char16_t*, int64_t, int64_t) { return false; }

char* Dup(const char* p, int64_t n) { return ZOL_StrdupEx(p, static_cast<size_t>(n)); }
char16_t* Dup(const char16_t* p, int64_t n) { return ZOL_WStrdupEx(p, static_cast<size_t>(n)); }
template <typename Char>
Char* Dup(const std::basic_string<Char>& s) {
  return Dup(s.data(), static_cast<int64_t>(s.size()));
}

template <typename Char>
bool IsSlash(Char c) {
  return c == '/' || c == '\\';
}

template <typename Char>
bool IsPathDelim(const Char* text, int64_t len, int64_t i) {
  // The range test must come first: callers pass len - 1, which is -1 for an empty text.
  return i >= 0 && i < len && IsSlash(text[i]) && !IsTrail(text, len, i);
}

template <typename Char>
Char* IncludeTrailing(const Char* path) {
  if (!path) return nullptr;
  const int64_t n = Len(path);
  std::basic_string<Char> s(path, static_cast<size_t>(n));
  // An empty path has no final delimiter and so becomes "/". "a\b" gets a '\', while "a/b\c" gets
  // a '/' because one '/' anywhere decides.
  if (!IsPathDelim(path, n, n - 1)) {
    const bool slash = AnsiStrScan(path, static_cast<Char>('/')) != nullptr;
    const bool backslash = AnsiStrScan(path, static_cast<Char>('\\')) != nullptr;
    s += static_cast<Char>(!slash && backslash ? '\\' : '/');
  }
  return Dup(s);
}

template <typename Char>
Char* ExcludeTrailing(const Char* path) {
  if (!path) return nullptr;
  const int64_t n = Len(path);
  // Only one delimiter goes: "a//" becomes "a/", and "/" becomes an empty text.
  return Dup(path, IsPathDelim(path, n, n - 1) ? n - 1 : n);
}

template <typename Char>
Char* FileExt(const Char* name, const Sets& s) {
  if (!name) return nullptr;
  const int32_t i = LastDelim(s.ext, s.extW, name);
  // In "dir.x/file" the last hit is the '/' at 5, so the earlier dot is not taken for an
  // extension. "a.tar.gz" hits the dot at 5 and gives ".gz".
  if (i < 0 || name[i] != '.') return nullptr;
  return Dup(name + i, Len(name) - i);
}

template <typename Char>
Char* FileName(const Char* name, const Sets& s) {
  if (!name) return nullptr;
  const int32_t i = LastDelim(s.name, s.nameW, name);
  // Without a delimiter i is -1, which makes the offset 0 and the length that of the whole name. A
  // name that ends in a delimiter gives an empty copy, not null.
  return Dup(name + i + 1, Len(name) - i - 1);
}

template <typename Char>
Char* FilePath(const Char* name, const Sets& s) {
  if (!name) return nullptr;
  const int32_t i = LastDelim(s.dir, s.dirW, name);
  // Null here, whereas FileDir answers the same input with an empty copy.
  if (i < 0) return nullptr;
  return Dup(name, i + 1);
}

// The set stays narrow for wide text too: its members are ASCII and have the same value in both
// widths.
template <typename Char>
bool InSet(const char* set, Char c) {
  for (; *set; ++set)
    if (c == static_cast<Char>(*set)) return true;
  return false;
}

template <typename Char>
Char* FileDir(const Char* name, const Sets& s) {
  if (!name) return nullptr;
  const int64_t len = Len(name);
  const int32_t i = LastDelim(s.dir, s.dirW, name);
  // The delimiter is dropped only if something precedes it, it is a slash rather than a colon, and
  // the element before it is no delimiter. InChar is asked first because a trail byte may look
  // like '\'. "a/b" gives "a" and "/a" keeps "/". For "C:\x" the Win set contains the colon before
  // the slash and keeps "C:\"; the default set has no colon and gives "C:".
  if (i > 0 && IsSlash(name[i]) && (InChar(name, len, i - 1) || !InSet(s.dir, name[i - 1]))) return Dup(name, i);
  // With no delimiter i + 1 is 0, hence the empty copy.
  return Dup(name, i + 1);
}

template <typename Char>
Char* ChangeExt(const Char* name, const Char* ext, const Sets& s) {
  if (!name) return nullptr;
  int64_t cut = LastDelim(s.ext, s.extW, name);
  // Without an extension the cut moves to the end, so ext is simply appended.
  if (cut < 0 || name[cut] != '.') cut = Len(name);
  std::basic_string<Char> r(name, static_cast<size_t>(cut));
  // No dot is supplied, so ext has to bring its own: "a.txt" with ".md" is cut at 1 and gives
  // "a.md". A null ext just strips the extension.
  if (ext) r.append(ext, static_cast<size_t>(Len(ext)));
  return Dup(r);
}

// Length of the Win drive: "C:" (2), a UNC "\\server\share" up to the second
// backslash after the leading pair (without it: the whole name less one final
// backslash), or 0.
template <typename Char>
int64_t DriveLength(const Char* name, int64_t len) {
  if (len < 2) return 0;
  if (name[1] == ':') return 2;
  if (name[0] == '\\' && name[1] == '\\') {
    int seen = 0;
    // Narrow text advances by whole characters when the multibyte switch is on, so a trail byte
    // that equals '\' is not counted. In "\\srv\share\f" the backslashes at 5 and 11 are counted
    // and 11 is returned.
    for (int64_t i = 2; i < len;) {
      if (name[i] == '\\' && ++seen == 2) return i;  // i is a character start: no trail
      i += sizeof(Char) == 1 && MultibyteSwitch() ? StrCharLengthIn(reinterpret_cast<const char*>(name), len, i) : 1;
    }
    // Fewer than two further backslashes: "\\srv\" has length 6 and gives 5.
    return name[len - 1] == '\\' && !IsTrail(name, len, len - 1) ? len - 1 : len;
  }
  return 0;
}

template <typename Char>
Char* FileDriveWin(const Char* name) {
  if (!name) return nullptr;
  const int64_t len = Len(name);
  const int64_t n = DriveLength(name, len);
  return n > 0 ? Dup(name, n) : nullptr;
}

template <typename Char>
Char Fold(Char c) {
  // Only ASCII letters change; in ASCII a capital lies 32 below its small letter.
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 32) : c;
}

// The runs are slices without a terminator, so both lengths come along. Two empty runs are equal,
// which lets a pair of paths without drives pass the drive test in RelativePath.
template <typename Char>
bool SameRun(const Char* a, int64_t an, const Char* b, int64_t bn, bool caseless) {
  if (an != bn) return false;
  for (int64_t i = 0; i < an; ++i)
    if (caseless ? Fold(a[i]) != Fold(b[i]) : a[i] != b[i]) return false;
  return true;
}

// Offsets refer to the caller's text, not to the temporary copy made in Components, so a piece
// stays usable after that copy is gone.
struct Piece {
  int64_t at, len;
};

// Components of a directory part, each ended by d (a last piece without d
// counts too); d found character-aware.
template <typename Char>
std::vector<Piece> Components(const Char* t, int64_t begin, int64_t end, Char d) {
  std::vector<Piece> out;
  // For "\\srv\share" the drive length is 11 but the directory part ends at 6; without this the
  // length below would be negative.
  if (end < begin) begin = end;  // a drive that reaches past the last delimiter
  // The copy supplies a terminator at the end of the directory part, so the scan cannot run on
  // into the file name.
  std::basic_string<Char> part(t + begin, static_cast<size_t>(end - begin));
  const Char* p = part.c_str();
  while (*p) {
    const Char* q = AnsiStrScan(p, d);
    const int64_t n = (q && *q) ? q - p : Len(p);
    // Turned back into an offset in t. A leading d yields a piece of length 0: "/a/" gives {0,0}
    // and {1,1}.
    out.push_back({begin + (p - part.c_str()), n});
    p += n;
    if (*p) ++p;  // past d
  }
  return out;
}

// Drops the leading directories both paths share, writes one ".." for each directory left in base,
// then adds the rest of dest and its file name. With '/', base "/a/b/x" and dest "/a/c/y" share
// the empty root piece and "a"; "b" becomes "../", "c/" follows, and the result is "../c/y".
template <typename Char>
Char* RelativePath(const Char* base, const Char* dest, Char d) {
  if (!base || !dest) return nullptr;
  const int64_t bl = Len(base), dl = Len(dest);
  const bool win = d == '\\';
  int64_t bDrive = 0, dDrive = 0;
  if (win) {
    bDrive = DriveLength(base, bl);
    dDrive = DriveLength(dest, dl);
    // No relative path leads from one drive to another. Drives are compared without ASCII case,
    // and two paths without a drive count as equal.
    if ((bDrive > 0) != (dDrive > 0) || !SameRun(base, bDrive, dest, dDrive, true)) return Dup(dest, dl);
  }
  const char* dirSet = win ? ":\\" : "/";
  const char16_t* dirSetW = win ? u":\\" : u"/";
  const int64_t bEnd = LastDelim(dirSet, dirSetW, base) + 1;  // 0: no directory part
  const int64_t dEnd = LastDelim(dirSet, dirSetW, dest) + 1;
  const int64_t nameAt = LastDelim("/\\:", u"/\\:", dest) + 1;
  std::basic_string<Char> r;
  if (bEnd > 0 || dEnd > 0) {
    // A path without a directory part contributes no pieces, so base "x" and dest "a/y" give
    // "a/y".
    const auto bc = Components(base, bEnd > 0 ? bDrive : 0, bEnd > 0 ? bEnd : 0, d);
    const auto dc = Components(dest, dEnd > 0 ? dDrive : 0, dEnd > 0 ? dEnd : 0, d);
    size_t k = 0;
    while (k < bc.size() && k < dc.size() && SameRun(base + bc[k].at, bc[k].len, dest + dc[k].at, dc[k].len, win)) ++k;
    for (size_t j = k; j < bc.size(); ++j) {
      r += static_cast<Char>('.');
      r += static_cast<Char>('.');
      r += d;
    }
    if (k < dc.size()) {
      // Points at the delimiter that ends the first differing piece. That piece is written with d
      // after it, and everything beyond is copied in one stretch, not piece by piece.
      int64_t restAt = dc[k].at + dc[k].len;
      if (dc[k].len > 0) {
        r.append(dest + dc[k].at, static_cast<size_t>(dc[k].len));
        r += d;
      }
      // Steps over the delimiter already written; the test keeps the length below from going
      // negative when the piece reaches dEnd.
      if (restAt < dEnd) ++restAt;  // past d
      r.append(dest + restAt, static_cast<size_t>(dEnd - restAt));
    }
  }
  r.append(dest + nameAt, static_cast<size_t>(dl - nameAt));
  return Dup(r);
}

template <typename Char>
bool IsRelativeWin(const Char* p) {
  if (!p || !p[0]) return true;
  // p[0] is known to be non-zero here, so p[1] is at worst the terminator. "C:x" is therefore not
  // relative either.
  return p[0] != '\\' && p[1] != ':';
}

template <typename Char>
bool IsRelativePosix(const Char* p) {
  return !p || !p[0] || p[0] != '/';
}

}  // namespace

// The null test must come before Len, which reads the text.
bool IsPathDelimiter(const char* text, int32_t index) { return text && IsPathDelim(text, Len(text), index); }
bool Vq_IsPathDelimiter(const char* text, int32_t index) { return IsPathDelimiter(text, index); }
bool Vq_IsPathDelimiterW(const char16_t* text, int32_t index) { return text && IsPathDelim(text, Len(text), index); }

char* Vq_IncludeTrailingPathDelimiter(const char* path) { return IncludeTrailing(path); }
char16_t* Vq_IncludeTrailingPathDelimiterW(const char16_t* path) { return IncludeTrailing(path); }
char* Vq_IncludeTrailingBackslash(const char* path) { return IncludeTrailing(path); }
char16_t* Vq_IncludeTrailingBackslashW(const char16_t* path) { return IncludeTrailing(path); }
char* Vq_ExcludeTrailingPathDelimiter(const char* path) { return ExcludeTrailing(path); }
char16_t* Vq_ExcludeTrailingPathDelimiterW(const char16_t* path) { return ExcludeTrailing(path); }
char* Vq_ExcludeTrailingBackslash(const char* path) { return ExcludeTrailing(path); }
char16_t* Vq_ExcludeTrailingBackslashW(const char16_t* path) { return ExcludeTrailing(path); }

// The flavour can change the answer: "a.b:c" has the extension ".b:c" by default, but null under
// Win, where the colon comes last.
char* Vq_ExtractFileExt(const char* n) { return FileExt(n, kDefault); }
char* Vq_ExtractFileExtWin(const char* n) { return FileExt(n, kWin); }
char* Vq_ExtractFileExtPosix(const char* n) { return FileExt(n, kPosix); }
char16_t* Vq_ExtractFileExtW(const char16_t* n) { return FileExt(n, kDefault); }
char16_t* Vq_ExtractFileExtWinW(const char16_t* n) { return FileExt(n, kWin); }
char16_t* Vq_ExtractFileExtPosixW(const char16_t* n) { return FileExt(n, kPosix); }

// "C:f" stays whole by default and gives "f" under Win, whose set has the colon.
char* Vq_ExtractFileName(const char* n) { return FileName(n, kDefault); }
char* Vq_ExtractFileNameWin(const char* n) { return FileName(n, kWin); }
char* Vq_ExtractFileNamePosix(const char* n) { return FileName(n, kPosix); }
char16_t* Vq_ExtractFileNameW(const char16_t* n) { return FileName(n, kDefault); }
char16_t* Vq_ExtractFileNameWinW(const char16_t* n) { return FileName(n, kWin); }
char16_t* Vq_ExtractFileNamePosixW(const char16_t* n) { return FileName(n, kPosix); }

// "a\b/c" gives "a\b/" for the default and Posix sets, but "a\" for Win, to which '/' is an
// ordinary character.
char* Vq_ExtractFilePath(const char* n) { return FilePath(n, kDefault); }
char* Vq_ExtractFilePathWin(const char* n) { return FilePath(n, kWin); }
char* Vq_ExtractFilePathPosix(const char* n) { return FilePath(n, kPosix); }
char16_t* Vq_ExtractFilePathW(const char16_t* n) { return FilePath(n, kDefault); }
char16_t* Vq_ExtractFilePathWinW(const char16_t* n) { return FilePath(n, kWin); }
char16_t* Vq_ExtractFilePathPosixW(const char16_t* n) { return FilePath(n, kPosix); }

char* Vq_ExtractFileDir(const char* n) { return FileDir(n, kDefault); }
char* Vq_ExtractFileDirWin(const char* n) { return FileDir(n, kWin); }
char* Vq_ExtractFileDirPosix(const char* n) { return FileDir(n, kPosix); }
char16_t* Vq_ExtractFileDirW(const char16_t* n) { return FileDir(n, kDefault); }
char16_t* Vq_ExtractFileDirWinW(const char16_t* n) { return FileDir(n, kWin); }
char16_t* Vq_ExtractFileDirPosixW(const char16_t* n) { return FileDir(n, kPosix); }

char* Vq_ChangeFileExt(const char* n, const char* e) { return ChangeExt(n, e, kDefault); }
char* Vq_ChangeFileExtWin(const char* n, const char* e) { return ChangeExt(n, e, kWin); }
char* Vq_ChangeFileExtPosix(const char* n, const char* e) { return ChangeExt(n, e, kPosix); }
char16_t* Vq_ChangeFileExtW(const char16_t* n, const char16_t* e) { return ChangeExt(n, e, kDefault); }
char16_t* Vq_ChangeFileExtWinW(const char16_t* n, const char16_t* e) { return ChangeExt(n, e, kWin); }
char16_t* Vq_ChangeFileExtPosixW(const char16_t* n, const char16_t* e) { return ChangeExt(n, e, kPosix); }

char* Vq_ExtractFileDrive(const char*) { return nullptr; }
char* Vq_ExtractFileDriveWin(const char* n) { return FileDriveWin(n); }
char16_t* Vq_ExtractFileDriveW(const char16_t*) { return nullptr; }
char16_t* Vq_ExtractFileDriveWinW(const char16_t* n) { return FileDriveWin(n); }

// The delimiter selects more than the output: '/' also turns off the drive comparison and makes
// directory names case-sensitive.
char* Vq_ExtractRelativePath(const char* b, const char* d) { return RelativePath(b, d, '/'); }
char* Vq_ExtractRelativePathWin(const char* b, const char* d) { return RelativePath(b, d, '\\'); }
char16_t* Vq_ExtractRelativePathW(const char16_t* b, const char16_t* d) { return RelativePath(b, d, u'/'); }
char16_t* Vq_ExtractRelativePathWinW(const char16_t* b, const char16_t* d) { return RelativePath(b, d, u'\\'); }

// The default form uses the Posix test, so "C:\x" and "\x" count as relative here but not in the
// Win form.
bool Vq_IsRelativePath(const char* p) { return IsRelativePosix(p); }
bool Vq_IsRelativePathWin(const char* p) { return IsRelativeWin(p); }
bool Vq_IsRelativePathPosix(const char* p) { return IsRelativePosix(p); }
bool Vq_IsRelativePathW(const char16_t* p) { return IsRelativePosix(p); }
bool Vq_IsRelativePathWinW(const char16_t* p) { return IsRelativeWin(p); }
bool Vq_IsRelativePathPosixW(const char16_t* p) { return IsRelativePosix(p); }

bool SameFileName(const char* a, const char* b) {
  // Makes two nulls equal; past this point a single null means different.
  if (a == b) return true;
  return a && b && std::strcmp(a, b) == 0;
}
bool SameFileName(const char16_t* a, const char16_t* b) {
  if (a == b) return true;
  return a && b && zolv2g::u16cscmp(a, b) == 0;
}
bool SameFileNamePosix(const char* a, const char* b) { return SameFileName(a, b); }
bool SameFileNamePosix(const char16_t* a, const char16_t* b) { return SameFileName(a, b); }
bool SameFileNameWin(const char* a, const char* b) {
  if (a == b) return true;
  return a && b && strcasecmp(a, b) == 0;
}
bool SameFileNameWin(const char16_t* a, const char16_t* b) {
  if (a == b) return true;
  return a && b && zolv2g::u16cscasecmp(a, b) == 0;
}
// Case is the only difference between the two branches; delimiters are not unified, so "a/b" and
// "a\b" differ in both.
bool SameFileName2(const char* a, const char* b, bool ignoreCase) {
  return ignoreCase ? SameFileNameWin(a, b) : SameFileName(a, b);
}
bool SameFileName2(const char16_t* a, const char16_t* b, bool ignoreCase) {
  return ignoreCase ? SameFileNameWin(a, b) : SameFileName(a, b);
}
// The exported forms are the case-sensitive ones.
bool Vq_SameFileName(const char* a, const char* b) { return SameFileName(a, b); }
bool Vq_SameFileNameW(const char16_t* a, const char16_t* b) { return SameFileName(a, b); }

namespace {
// A null counts as an empty text. The sign gives an order, but for UTF-16 it follows bytes in
// memory: on a little-endian machine the low byte of a unit is compared first.
template <typename Char>
int32_t CompareFileName(const Char* a, const Char* b) {
  const int64_t an = a ? Len(a) : 0, bn = b ? Len(b) : 0;
  const int64_t m = an < bn ? an : bn;
  // Also keeps a null pointer away from memcmp, as its length is 0.
  if (m > 0)
    if (int r = std::memcmp(a, b, static_cast<size_t>(m) * sizeof(Char))) return r;
  const int64_t d = an - bn;
  // Clamped before narrowing, so a huge difference cannot change its sign. "ab" against "abcd"
  // gives -2.
  return d > INT32_MAX ? INT32_MAX : d < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(d);
}
}  // namespace

int32_t Vq_AnsiCompareFileName(const char* a, const char* b) { return CompareFileName(a, b); }
int32_t Vq_AnsiCompareFileNameW(const char16_t* a, const char16_t* b) { return CompareFileName(a, b); }
