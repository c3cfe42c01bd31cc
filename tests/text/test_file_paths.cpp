// Path functions: Posix forms against posixpath, the default form on names
// mixing '/' and '\' (with GBK characters whose trail byte is '\') against
// posixpath on the decoded text, Win drives against ntpath.splitdrive
// (fixture from tests/tools/gen_gbk_text_vectors.py), and a table of the
// documented cases, including where the functions differ from Python on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/text/file_paths.h"
#include "runtime/base/alloc.h"
#include "support/bytes.h"
#include "support/taken.h"
#include "support/test_data.h"
#include "support/text_args.h"

namespace {

using zoltest::HexField;
using zoltest::kNull;
using zoltest::Take;
using zoltest::Widen;

// Each fixture line begins with a tag. REL is followed by base, destination and expected result,
// PATH by an operation, its input and the expected result; other tags are skipped. Text fields are
// hex, so spaces and raw GBK bytes survive the split on whitespace. Counting the lines used
// matters because a missing file would otherwise run no checks and pass.
TEST(FilePaths, MatchPythonPathModules) {
  std::ifstream in(zoltest::DataPath("gbk_text_vectors.txt"));
  std::string line;
  size_t seen = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string tag, op, a, b;
    ss >> tag;
    if (tag == "REL") {
      // For a REL line, op merely serves as the spare string that receives the expected result.
      ss >> a >> b >> op;
      ++seen;
      EXPECT_EQ(HexField(op), Take(Vq_ExtractRelativePath(HexField(a).c_str(), HexField(b).c_str()))) << line;
      continue;
    }
    if (tag != "PATH") continue;
    ss >> op >> a >> b;
    ++seen;
    const std::string t = HexField(a);
    // Keeps a null result apart from an empty string; Take reports a null pointer as kNull in the
    // same way.
    const std::string want = b == "NULL" ? kNull : HexField(b);
    const char* p = t.c_str();
    SCOPED_TRACE(line);
    if (op == "NamePosix") {
      EXPECT_EQ(want, Take(Vq_ExtractFileNamePosix(p)));
    } else if (op == "PathPosix") {
      EXPECT_EQ(want, Take(Vq_ExtractFilePathPosix(p)));
    } else if (op == "DirPosix") {
      EXPECT_EQ(want, Take(Vq_ExtractFileDirPosix(p)));
    } else if (op == "ExtPosix") {
      EXPECT_EQ(want, Take(Vq_ExtractFileExtPosix(p)));
    } else if (op == "ChangePosix") {
      EXPECT_EQ(want, Take(Vq_ChangeFileExtPosix(p, ".new")));
    } else if (op == "RelPosix") {
      // For the two relative-path operations b is a flag, so want goes unused. The default form
      // must agree with the Posix one here.
      EXPECT_EQ(b == "1", Vq_IsRelativePathPosix(p));
      EXPECT_EQ(b == "1", Vq_IsRelativePath(p));
    } else if (op == "Name") {
      EXPECT_EQ(want, Take(Vq_ExtractFileName(p)));
    } else if (op == "Path") {
      EXPECT_EQ(want, Take(Vq_ExtractFilePath(p)));
    } else if (op == "DriveWin") {
      EXPECT_EQ(want, Take(Vq_ExtractFileDriveWin(p)));
      // The default form finds no drive, even in input where the Win form does.
      EXPECT_EQ(kNull, Take(Vq_ExtractFileDrive(p)));
    } else if (op == "RelWin") {
      EXPECT_EQ(b == "1", Vq_IsRelativePathWin(p));
    } else {
      // An operation added to the fixture but not handled here fails instead of being skipped
      // unnoticed.
      ADD_FAILURE() << "unknown op " << op;
    }
  }
  EXPECT_GT(seen, 0u) << "fixture missing";
}

// op is the function name without its Vq_ prefix; Apply turns it into a call.
struct Case {
  const char* op;
  const char* in;
  const char* want;  // kNull for a null result
};

// Runs the narrow function or its W twin on the same text. Take brings both results to one form,
// so a single expected string serves both. The widened copy has a name because q points into it
// until the call returns.
std::string Apply(const std::string& op, const char* in, bool wide) {
  const std::u16string w = Widen(in);
  const char16_t* q = w.c_str();
// Compares op with the spelled-out name and returns from Apply on a match: ExtractFileExt calls
// Vq_ExtractFileExtW(q) when wide and Vq_ExtractFileExt(in) when not.
#define ZOL_PATH_OP(name) \
  if (op == #name) return wide ? Take(Vq_##name##W(q)) : Take(Vq_##name(in));
  ZOL_PATH_OP(ExtractFileExt)
  ZOL_PATH_OP(ExtractFileExtWin)
  ZOL_PATH_OP(ExtractFileExtPosix)
  ZOL_PATH_OP(ExtractFileName)
  ZOL_PATH_OP(ExtractFileNameWin)
  ZOL_PATH_OP(ExtractFileNamePosix)
  ZOL_PATH_OP(ExtractFilePath)
  ZOL_PATH_OP(ExtractFilePathWin)
  ZOL_PATH_OP(ExtractFilePathPosix)
  ZOL_PATH_OP(ExtractFileDir)
  ZOL_PATH_OP(ExtractFileDirWin)
  ZOL_PATH_OP(ExtractFileDirPosix)
  ZOL_PATH_OP(ExtractFileDriveWin)
  ZOL_PATH_OP(IncludeTrailingPathDelimiter)
  ZOL_PATH_OP(IncludeTrailingBackslash)
  ZOL_PATH_OP(ExcludeTrailingPathDelimiter)
  ZOL_PATH_OP(ExcludeTrailingBackslash)
#undef ZOL_PATH_OP
  ADD_FAILURE() << "unknown op " << op;
  // Some cases expect an empty string, so the failure recorded above is what exposes a misspelled
  // name.
  return "";
}

// An extension starts at the last dot after the last delimiter, so "a.b/c" has none. For a bare
// name the path function gives null while the directory function gives an empty string. The
// default form appends a backslash when the name has backslashes and no slash, and a slash
// otherwise: "a\b" gets a backslash, "a/b\c" a slash.
TEST(FilePaths, DocumentedCases) {
  const Case cases[] = {
      {"ExtractFileExt", "a.b/c", kNull},
      {"ExtractFileExt", "c.tar.gz", ".gz"},
      {"ExtractFileExt", "x", kNull},
      {"ExtractFileExt", ".profile", ".profile"},  // posixpath.splitext gives ''
      {"ExtractFileExt", "a\\b.c", ".c"},
      {"ExtractFileExtWin", "c:x.y", ".y"},
      {"ExtractFileExtWin", "c:.y", ".y"},
      {"ExtractFileExtWin", "a.b:c", kNull},
      {"ExtractFileExtPosix", "a.b\\c", ".b\\c"},
      {"ExtractFileName", "a/b\\c", "c"},
      {"ExtractFileNameWin", "C:x", "x"},
      {"ExtractFileNameWin", "a/b", "a/b"},
      {"ExtractFileNamePosix", "a\\b", "a\\b"},
      {"ExtractFilePath", "name", kNull},
      {"ExtractFilePath", "a\\b", "a\\"},
      {"ExtractFilePathWin", "C:x", "C:"},
      {"ExtractFileDir", "name", ""},
      {"ExtractFileDir", "/", "/"},
      {"ExtractFileDir", "/a", "/"},
      {"ExtractFileDir", "a//b", "a//"},  // posixpath.dirname gives "a"
      {"ExtractFileDir", "a/b/", "a/b"},
      {"ExtractFileDirWin", "C:\\", "C:\\"},
      {"ExtractFileDirWin", "C:\\a", "C:\\"},
      {"ExtractFileDirWin", "C:a", "C:"},
      {"ExtractFileDirPosix", "a/b", "a"},
      {"ExtractFileDriveWin", "C", kNull},
      {"ExtractFileDriveWin", "\\\\server", "\\\\server"},
      {"ExtractFileDriveWin", "\\\\server\\", "\\\\server"},  // ntpath keeps the backslash
      {"ExtractFileDriveWin", "\\\\", "\\"},                  // ntpath gives "\\\\"
      {"ExtractFileDriveWin", "\\\\server\\share\\dir", "\\\\server\\share"},
      {"ExtractFileDriveWin", "\\a\\b", kNull},
      {"IncludeTrailingPathDelimiter", "a\\b", "a\\b\\"},
      {"IncludeTrailingPathDelimiter", "ab", "ab/"},
      {"IncludeTrailingPathDelimiter", "a/b\\c", "a/b\\c/"},
      {"IncludeTrailingPathDelimiter", "a/", "a/"},
      {"IncludeTrailingBackslash", "a\\b\\", "a\\b\\"},
      {"ExcludeTrailingPathDelimiter", "a/b/", "a/b"},
      {"ExcludeTrailingPathDelimiter", "a\\", "a"},
      {"ExcludeTrailingPathDelimiter", "a//", "a/"},
      {"ExcludeTrailingBackslash", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, Apply(c.op, c.in, false)) << c.op << " " << c.in;
    EXPECT_EQ(c.want, Apply(c.op, c.in, true)) << c.op << " W " << c.in;
  }
}

TEST(FilePaths, TrailBackslashIsNoDelimiter) {
  // 81 5C: the fixture character; its 5C is part of it.
  const char name[] = "dir\\\x81\x5C";
  EXPECT_EQ("dir\\\x81\x5C", Take(Vq_ExcludeTrailingPathDelimiter(name)));
  // The real delimiter after "dir" is a backslash, so a backslash is appended. The name without
  // "dir\" below gets a slash, because its trail byte does not count as a delimiter.
  EXPECT_EQ("dir\\\x81\x5C\\", Take(Vq_IncludeTrailingPathDelimiter(name)));
  EXPECT_EQ("\x81\x5C", Take(Vq_ExtractFileName(name)));
  EXPECT_EQ("dir\\", Take(Vq_ExtractFilePath(name)));
  EXPECT_EQ("dir", Take(Vq_ExtractFileDir(name)));
  EXPECT_EQ("\x81\x5C/", Take(Vq_IncludeTrailingPathDelimiter("\x81\x5C")));
  // Index 3 is the delimiter, 4 the lead byte, 5 the trail byte and 6 the terminator.
  EXPECT_FALSE(Vq_IsPathDelimiter(name, 5));
  EXPECT_TRUE(Vq_IsPathDelimiter(name, 3));
  EXPECT_FALSE(Vq_IsPathDelimiter(name, 6));
  EXPECT_TRUE(IsPathDelimiter("/", 0));
  // The character before the last delimiter is a double-byte one ending in 5C.
  EXPECT_EQ("\x81\x5C", Take(Vq_ExtractFileDir("\x81\x5C\\x")));
  EXPECT_EQ("\\\\\x81\x5C\\s", Take(Vq_ExtractFileDriveWin("\\\\\x81\x5C\\s\\d")));
  EXPECT_EQ("\\\\s\x81\x5C", Take(Vq_ExtractFileDriveWin("\\\\s\x81\x5C")));  // the final 5C is a trail
  // A UNC name of a million characters with 5C trails.
  std::string unc = "\\\\";
  // Builds 2,000,002 bytes. Code that rescanned from the start at each 5C to tell trail from
  // delimiter would take quadratic time here.
  for (int i = 0; i < 1000000; ++i) unc += "\x81\x5C";
  EXPECT_EQ(unc, Take(Vq_ExtractFileDriveWin(unc.c_str())));
  // The two leading backslashes are the last real delimiters, so the name is the rest.
  EXPECT_EQ(unc.substr(2), Take(Vq_ExtractFileNameWin(unc.c_str())));
  EXPECT_EQ("a.\x81\x5C", Take(Vq_ChangeFileExt("a.txt", ".\x81\x5C")));
  // The last two units form one surrogate pair. The low byte of 0xDC5C is 5C, so a test on bytes
  // would take it for a backslash.
  const char16_t w[] = {u'a', u'\\', 0xD800, 0xDC5C, 0};
  EXPECT_TRUE(Vq_IsPathDelimiterW(w, 1));
  EXPECT_FALSE(Vq_IsPathDelimiterW(w, 3));
}

TEST(FilePaths, ChangeExtRelativeSameAndCompare) {
  EXPECT_EQ("a.new", Take(Vq_ChangeFileExt("a.txt", ".new")));
  EXPECT_EQ("a.b/c.new", Take(Vq_ChangeFileExt("a.b/c", ".new")));
  // A null extension removes the old one; "." on the next line leaves the bare dot.
  EXPECT_EQ("dir\\x", Take(Vq_ChangeFileExtWin("dir\\x.txt", nullptr)));
  EXPECT_EQ("c:.", Take(Vq_ChangeFileExtWin("c:.y", ".")));
  // With no backslash delimiter, ".b\c" is the whole extension and is replaced.
  EXPECT_EQ("a.d", Take(Vq_ChangeFileExtPosix("a.b\\c", ".d")));  // no backslash delimiter
  EXPECT_EQ("x.d", Take(Vq_ChangeFileExtW(u"x.c", u".d")));
  EXPECT_EQ("x.d", Take(Vq_ChangeFileExtWinW(u"x", u".d")));
  EXPECT_EQ("x.d", Take(Vq_ChangeFileExtPosixW(u"x.", u".d")));

  // base names a file, so its last part is dropped before the directories are compared: from /a/b
  // to /a/c/y is one step up, then c/y.
  struct Rel {
    const char* base;
    const char* dest;
    const char* want;
  } rel[] = {
      {"/a/b/x", "/a/c/y", "../c/y"}, {"/a/b/x", "/a/b/y", "y"}, {"/a/b/x", "/a/y", "../y"}, {"x", "y", "y"},
      {"/a/x", "/a/b/c/y", "b/c/y"},
  };
  for (const Rel& r : rel) {
    EXPECT_EQ(r.want, Take(Vq_ExtractRelativePath(r.base, r.dest))) << r.base << " " << r.dest;
    EXPECT_EQ(r.want, Take(Vq_ExtractRelativePathW(Widen(r.base).c_str(), Widen(r.dest).c_str())));
  }
  // No relative path leads from one drive to another, so the destination comes back whole.
  EXPECT_EQ("D:\\b\\y", Take(Vq_ExtractRelativePathWin("C:\\a\\x", "D:\\b\\y")));
  EXPECT_EQ("\\b\\y", Take(Vq_ExtractRelativePathWin("C:\\a\\x", "\\b\\y")));     // only one has a drive
  EXPECT_EQ("B\\y", Take(Vq_ExtractRelativePathWin("c:\\A\\x", "C:\\a\\B\\y")));  // no case on Win
  EXPECT_EQ("../A/y", Take(Vq_ExtractRelativePath("/a/x", "/A/y")));
  EXPECT_EQ("..\\\x81\x5C\\y", Take(Vq_ExtractRelativePathWin("C:\\a\\x", "C:\\\x81\x5C\\y")));
  EXPECT_EQ("B\\y", Take(Vq_ExtractRelativePathWinW(u"c:\\A\\x", u"C:\\a\\B\\y")));
  // The share \\s\h takes the place of a drive, and the remaining directories are equal.
  EXPECT_EQ("y", Take(Vq_ExtractRelativePathWin("\\\\s\\h\\x", "\\\\s\\h\\y")));

  EXPECT_TRUE(Vq_IsRelativePathWin(""));
  EXPECT_FALSE(Vq_IsRelativePathWin("\\a"));
  EXPECT_FALSE(Vq_IsRelativePathWin("c:"));
  // A slash is not a delimiter for the Win form, so "/a" is an ordinary relative name. A drive
  // prefix alone makes a path non-relative.
  EXPECT_TRUE(Vq_IsRelativePathWin("/a"));
  EXPECT_FALSE(Vq_IsRelativePathWinW(u"c:x"));
  EXPECT_TRUE(Vq_IsRelativePathPosixW(u"a/b"));
  EXPECT_FALSE(Vq_IsRelativePathW(u"/a"));

  const char* same = "x";
  EXPECT_TRUE(Vq_SameFileName(same, same));
  // Two nulls are equal, but null differs from a string.
  EXPECT_TRUE(Vq_SameFileName(nullptr, nullptr));
  EXPECT_FALSE(Vq_SameFileName("a", nullptr));
  EXPECT_FALSE(Vq_SameFileName("abc", "ABC"));
  EXPECT_TRUE(SameFileNameWin("abc", "ABC"));
  // The last argument selects comparison without regard to case.
  EXPECT_TRUE(SameFileName2("abc", "ABC", true));
  EXPECT_FALSE(SameFileName2("abc", "ABC", false));
  EXPECT_TRUE(SameFileNamePosix("a/b", "a/b"));
  EXPECT_TRUE(SameFileNameWin(u"abc", u"ABC"));
  EXPECT_FALSE(Vq_SameFileNameW(u"abc", u"ABC"));
  EXPECT_NE(0, Vq_AnsiCompareFileName("abc", "ABC"));
  EXPECT_EQ(0, Vq_AnsiCompareFileName("abc", "abc"));
  EXPECT_EQ(-1, Vq_AnsiCompareFileName("ab", "abc"));
  // Low bytes come first in memory: U+0100 is 00 01 and U+00FF is FF 00, so the larger code point
  // sorts first.
  EXPECT_LT(Vq_AnsiCompareFileNameW(u"\u0100", u"\u00FF"), 0);  // memory byte order
}

}  // namespace
