// CSV: the splitter's rules (quoted sections anywhere, blanks after a closing
// quote, unterminated quotes), the typing of cells and keys, the four flags,
// the export's bytes, and failures of the stream written to.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "runtime/docs/csv.h"
#include "runtime/docs/impexp.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/matrix.h"
#include "runtime/services/stream_classes.h"
#include "runtime/value/lstate.h"
#include "runtime/value/stream/stream.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

namespace {

// Values as compact text: i:1 (32-bit), l:1 (64-bit), r:1.5, s:text, nil,
// tables as {key=value;...} with integer keys ascending, then string keys in
// insertion order ('text' for string keys).
std::string Describe(const TObject* v);

std::string DescribeKey(const TObject& k) {
  if (k.tag == ZOL_TINT) return std::to_string(k.value.i);
  if (k.tag == ZOL_TINT64) return std::to_string(k.value.i64) + "L";
  if (k.tag == ZOL_TSTRINGINDEX) return "'" + std::string(k.value.ts->text, size_t(k.value.ts->len)) + "'";
  return "?";
}

std::string Describe(const TObject* v) {
  char b[64];
  switch (v->tag) {
    case ZOL_TINT:
      return "i:" + std::to_string(v->value.i);
    case ZOL_TINT64:
      return "l:" + std::to_string(v->value.i64);
    case ZOL_TREAL:
      if (std::isnan(v->value.d)) return "r:nan";
      std::snprintf(b, sizeof b, "r:%.17g", v->value.d);
      return b;
    case ZOL_TSTRING:
      return "s:" + std::string(v->value.s, size_t(v->aux - 1));
    case ZOL_TNIL:
      return "nil";
    case ZOL_THASH: {
      Hash* h = v->value.h;
      std::vector<const Node*> ints;
      for (int32_t i = 0; i < h->size; ++i)
        if (h->node[i].key.tag == ZOL_TINT || h->node[i].key.tag == ZOL_TINT64) ints.push_back(&h->node[i]);
      auto num = [](const Node* n) { return n->key.tag == ZOL_TINT ? int64_t(n->key.value.i) : n->key.value.i64; };
      std::sort(ints.begin(), ints.end(), [&](const Node* a, const Node* c) { return num(a) < num(c); });
      std::string out = "{";
      for (const Node* n : ints) out += DescribeKey(n->key) + "=" + Describe(&n->val) + ";";
      for (int32_t i = 0; i < h->strCount; ++i)
        out += DescribeKey(h->strIndex[i]->key) + "=" + Describe(&h->strIndex[i]->val) + ";";
      return out + "}";
    }
    default:
      return "tag" + std::to_string(v->tag);
  }
}

class Csv : public zoltest::ValueTest {
 protected:
  std::string Import(const std::string& text, bool index, bool header, bool single) {
    TObject v;
    ZOL_SetString(L, &v, "old");
    EXPECT_TRUE(ImportFromCSV(L, &v, text.data(), text.size(), index, header, single));
    std::string out = Describe(&v);
    ZOL_FreeObjectContent(L, &v);
    return out;
  }
  // The table of text read through ImportCSVPieces, the reader placing at most
  // give bytes per call.
  std::string ImportInPieces(const std::string& text, size_t piece, size_t give, bool index, bool header, bool single) {
    size_t at = 0;
    auto read = [&](char* dst, size_t cap) {
      const size_t n = std::min({cap, give, text.size() - at});
      std::memcpy(dst, text.data() + at, n);
      at += n;
      return int64_t(n);
    };
    TObject v;
    ZOL_SetString(L, &v, "old");
    EXPECT_TRUE(ImportCSVPieces(L, &v, read, piece, index, header, single));
    EXPECT_EQ(at, text.size());
    std::string out = Describe(&v);
    ZOL_FreeObjectContent(L, &v);
    return out;
  }
  // The value of one unquoted or quoted cell.
  std::string Cell(const std::string& field) {
    const std::string t = Import(field + "\n", false, false, true);  // {0=value;}
    return t.substr(3, t.size() - 5);
  }
  std::string Export(TObject* v, bool index, bool header, int* order = nullptr, bool* ok = nullptr) {
    TMemoryStream s;
    bool r = ExportToCSV(L, v, &s, order, index, header);
    if (ok)
      *ok = r;
    else
      EXPECT_TRUE(r);
    return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
  }
};

TEST_F(Csv, SplitterRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<std::pair<std::string, bool>>> rows;
  };
  const Case cases[] = {
      {"line ends of three kinds",
       "a,b\r\nc\rd\ne",
       {{{"a", false}, {"b", false}}, {{"c", false}}, {{"d", false}}, {{"e", false}}}},
      {"an empty line is one empty cell", "a\n\nb\n", {{{"a", false}}, {{"", false}}, {{"b", false}}}},
      {"a final line end adds no row", "a\r\n", {{{"a", false}}}},
      {"empty fields", ",,\n", {{{"", false}, {"", false}, {"", false}}}},
      {"quoted comma, line end and doubled quote",
       "\"a,b\",\"x\r\ny\",\"q\"\"q\"",
       {{{"a,b", true}, {"x\r\ny", true}, {"q\"q", true}}}},
      {"a quote in mid-field opens a section", "ab\"c,d\"e,f", {{{"abc,de", true}, {"f", false}}}},
      {"blanks after the closing quote are dropped", "\"a\" \t ,b", {{{"a", true}, {"b", false}}}},
      {"bytes after the blanks stay", "\"a\"  x y,b", {{{"ax y", true}, {"b", false}}}},
      {"blanks before the opening quote stay", "  \"a\",b", {{{"  a", true}, {"b", false}}}},
      {"an unterminated quote keeps the rest, flag as before", "x,\"ab\ncd", {{{"x", false}, {"ab\ncd", false}}}},
      {"a doubled quote cannot close", "\"a\"\"", {{{"a\"", false}}}},
      {"an unterminated second section keeps the flag", "\"a\"x\"b", {{{"axb", true}}}},
      {"an empty quoted field", "\"\",a", {{{"", true}, {"a", false}}}},
      {"a lone empty quoted field at the end is no row", "a\n\"\"", {{{"a", false}}}},
      {"GBK bytes pass", "\xD6\xD0,\xCE\xC4", {{{"\xD6\xD0", false}, {"\xCE\xC4", false}}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    CSVCellList rows;
    DeQuotedCSVStr(c.text.c_str(), rows);
    std::vector<std::vector<std::pair<std::string, bool>>> got;
    for (const auto& r : rows) {
      got.emplace_back();
      for (const auto& cell : r) got.back().emplace_back(cell.text, cell.quoted);
    }
    EXPECT_EQ(got, c.rows) << c.name;
  }
  CSVCellList rows;
  DeQuotedCSVStr(nullptr, rows);
  EXPECT_TRUE(rows.empty());
}

TEST_F(Csv, CellTyping) {
  const struct {
    const char* field;
    const char* value;
  } cases[] = {
      {"12", "i:12"},
      {"\"12\"", "s:12"},
      {"3000000000", "l:3000000000"},
      {"-9223372036854775808", "l:-9223372036854775808"},
      {"9223372036854775808", "r:9.2233720368547758e+18"},  // beyond int64: a real, never wrapped
      {"  -7", "i:-7"},
      {"+5", "i:5"},
      {"1.5", "r:1.5"},
      {"-.5e1", "r:-5"},
      {" 2.5", "r:2.5"},
      {"2.5 ", "s:2.5 "},
      {"1e999", "r:inf"},
      {"NIL", "nil"},
      {"nil", "s:nil"},
      {"\"NIL\"", "s:NIL"},
      {"#DIV/0!", "r:nan"},
      {"NAN", "r:nan"},
      {"nan", "r:nan"},
      {"INF", "r:inf"},
      {"-INF", "r:-inf"},
      {"inf", "r:inf"},
      {"$12", "s:$12"},
      {"x10", "s:x10"},
      {"0x1F", "s:0x1F"},
      {"-0x1p3", "s:-0x1p3"},
      {"", "s:"},
      {"abc", "s:abc"},
      {"1,5", "i:1"},  // the comma splits: only the first cell
  };
  for (const auto& c : cases) EXPECT_EQ(Cell(c.field), c.value) << c.field;
}

TEST_F(Csv, FlagsShapeTheTable) {
  const std::string text = "a,b\r\n1,2\r\n\"k\",3\r\n";
  const struct {
    bool index, header, single;
    const char* table;
  } cases[] = {
      {false, false, false, "{0={0=s:a;1=s:b;};1={0=i:1;1=i:2;};2={0=s:k;1=i:3;};}"},
      {false, true, false, "{0={'a'=i:1;'b'=i:2;};1={'a'=s:k;'b'=i:3;};}"},
      {true, false, false, "{1={0=i:2;};'a'={0=s:b;};'k'={0=i:3;};}"},
      {true, true, false, "{1={'b'=i:2;};'k'={'b'=i:3;};}"},
      {false, false, true, "{0=s:a;1=i:1;2=s:k;}"},
      {true, false, true, "{1=i:2;'a'=s:b;'k'=i:3;}"},
      {true, true, true, "{1=i:2;'k'=i:3;}"},
      {false, true, true, "{0=i:1;1=s:k;}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Import(text, c.index, c.header, c.single), c.table) << c.index << c.header << c.single;
  // Two small tables: a header row of a and b; k1,10 and k2,20 as one level.
  EXPECT_EQ(Import("a,b\n1,2\n", false, true, false), "{0={'a'=i:1;'b'=i:2;};}");
  EXPECT_EQ(Import("k1,10\nk2,20\n", true, false, true), "{'k1'=i:10;'k2'=i:20;}");
}

TEST_F(Csv, RaggedRowsDuplicatesAndEmptyInput) {
  const struct {
    const char* name;
    std::string text;
    bool index, header;
    const char* table;
  } cases[] = {
      {"short rows read empty strings, long rows lose cells", "a,b,c\n1\n1,2,3,4\n", false, true,
       "{0={'a'=i:1;'b'=s:;'c'=s:;};1={'a'=i:1;'b'=i:2;'c'=i:3;};}"},
      {"a later row with the same key overwrites", "k,1,2\nk,3\nj,5,6\n", true, false,
       "{'k'={0=i:3;1=s:;};'j'={0=i:5;1=i:6;};}"},
      {"a later column with the same key overwrites", "x,x,y\n1,2,3\n", false, true, "{0={'x'=i:2;'y'=i:3;};}"},
      {"quoted key stays a string, unquoted integer key is a number", "\"5\",5\n", true, false, "{'5'={0=i:5;};}"},
      {"hex keys stay strings", "$10,1\n0x10,2\n", true, false, "{'$10'={0=i:1;};'0x10'={0=i:2;};}"},
      {"a 64-bit key", "3000000000,1\n", true, false, "{3000000000L={0=i:1;};}"},
      {"no data column", "k\nj\n", true, false, "{}"},
      {"only a header", "a,b\n", false, true, "{}"},
      {"nothing", "", false, false, "{}"},
      {"a header row that is missing cells gives empty keys", "a\n1,2\n", false, true, "{0={'a'=i:1;};}"},
      {"missing index cell is the empty key", "k,1\n\n", true, false, "{'k'={0=i:1;};''={0=s:;};}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Import(c.text, c.index, c.header, false), c.table) << c.name;
}

TEST_F(Csv, Utf8WithByteOrderMarkReadsAsGbk) {
  // "中,文" in UTF-8 after a BOM, and the same in GBK.
  EXPECT_EQ(Import("\xEF\xBB\xBF\xE4\xB8\xAD,\xE6\x96\x87\r\n", false, false, false),
            Import("\xD6\xD0,\xCE\xC4\r\n", false, false, false));
  EXPECT_EQ(Import("\xEF\xBB\xBF", false, false, false), "{}");
}

// Records cut anywhere by the pieces a file is read in: every cut of every
// text gives the table of the whole text. With a byte-order mark, the whole
// text converted at once and read as GBK is the table to match, invalid
// UTF-8 included (a cut sequence takes the byte after it along).
TEST_F(Csv, PiecesGiveTheTableOfTheWholeText) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string texts[] = {
      "a,b\r\nc\rd\ne\r",
      "k,\"a\"\"b\"\r\n\"q,\r\nr\"  \t,s\r\nj,\"\",\"x\"y\"z\"\n",
      "k,1,2\nk,3\n\nj,5,6\n",
      "x,\"ab\ncd",
      "\"a\"\"",
      "a\n\"\"",
      "1,2.5,NIL,-INF,#DIV/0!, 7 ,+3,1e5,0x1F,ab,\xD6\xD0\r\n3000000000,\"5\",5\r\n",
      "\r\n\r\n",
      "\xEF\xBB",
      "",
      mark,
      mark + "\xE4\xB8\xAD,\xE6\x96\x87\r\n\"\xE4\xB8\xAD\r\n\xE6\x96\x87\",1\r\n",
      mark +
          "\xE4\xB8,A\xE6\r\nB,\xE4"
          "A\xE6\x96\x87\xFF\n\xE6\x96",
  };
  for (const std::string& text : texts) {
    const bool utf8 = text.compare(0, 3, mark) == 0;
    const std::string gbk = utf8 ? UTF8ToMulti(text.data() + 3, int(text.size() - 3)) : text;
    for (int flags = 0; flags < 8; ++flags) {
      const bool index = flags & 1, header = flags & 2, single = flags & 4;
      const std::string whole = Import(gbk, index, header, single);
      EXPECT_EQ(Import(text, index, header, single), whole) << text;
      for (size_t piece = 1; piece <= text.size() + 1; ++piece) {
        EXPECT_EQ(ImportInPieces(text, piece, piece, index, header, single), whole) << text << " piece " << piece;
        EXPECT_EQ(ImportInPieces(text, 64, piece, index, header, single), whole) << text << " give " << piece;
      }
    }
  }
}

// The bytes of a literal, NUL bytes included.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// The same UTF-16LE bytes in the other order (an odd last byte stays where it is).
std::string SwapUnits(std::string le) {
  for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return le;
}

// A UTF-16 text after its mark, in either order and cut into pieces anywhere, gives the table of
// the GBK text it holds (written here by hand): the mark dropped; a pair GBK has no character for,
// a surrogate without its pair and an odd last byte dropped, the units beside them kept.
TEST_F(Csv, Utf16InPiecesGivesTheTableOfItsGbkText) {
  const std::pair<std::string, std::string> cases[] = {
      // "中,文" CRLF
      {Bytes("\xFF\xFE\x2D\x4E,\0\x87\x65\r\0\n\0"), "\xD6\xD0,\xCE\xC4\r\n"},
      // "Ё CRLF ж" quoted, then 1, a comma and "a""b" quoted; no line end at the end
      {Bytes("\xFF\xFE\"\0\x01\x04\r\0\n\0\x36\x04\"\0,\0" "1\0,\0\"\0a\0\"\0\"\0b\0\"\0"),
       "\"\xA7\xA7\r\n\xA7\xD8\",1,\"a\"\"b\""},
      // a, U+1F600 (no GBK character), b, CR; x
      {Bytes("\xFF\xFE" "a\0\x3D\xD8\x00\xDE" "b\0\r\0x\0"), "ab\rx"},
      // a high surrogate before a letter, a low one alone, a high one at the end
      {Bytes("\xFF\xFE\x00\xD8" "A\0,\0\x00\xDC" "B\0\x00\xD8"), "A,B"},
      // an odd last byte
      {Bytes("\xFF\xFE" "a\0,\0b"), "a,"},
      {Bytes("\xFF\xFE"), ""},
      {Bytes("\xFF\xFE" "A"), ""},
  };
  for (const auto& [le, gbk] : cases) {
    for (const std::string& text : {le, SwapUnits(le)}) {
      for (int flags = 0; flags < 8; ++flags) {
        const bool index = flags & 1, header = flags & 2, single = flags & 4;
        const std::string whole = Import(gbk, index, header, single);
        EXPECT_EQ(Import(text, index, header, single), whole) << gbk;
        for (size_t piece = 1; piece <= text.size() + 1; ++piece) {
          EXPECT_EQ(ImportInPieces(text, piece, piece, index, header, single), whole) << gbk << " piece " << piece;
          EXPECT_EQ(ImportInPieces(text, 64, piece, index, header, single), whole) << gbk << " give " << piece;
        }
      }
    }
  }
}

TEST_F(Csv, AReadFailureGivesFalseAndNil) {
  for (size_t before : {size_t(0), size_t(5), size_t(30)}) {
    const std::string text = "a,b\n1,2\n3,4\n5,6\n\"seven\",8\n9,10\n";
    size_t at = 0;
    auto read = [&](char* dst, size_t cap) {
      if (at >= before) return int64_t(-1);
      const size_t n = std::min({cap, before - at, text.size() - at});
      std::memcpy(dst, text.data() + at, n);
      at += n;
      return int64_t(n);
    };
    TObject v;
    ZOL_SetString(L, &v, "old");
    EXPECT_FALSE(ImportCSVPieces(L, &v, read, 4, false, true, false)) << before;
    EXPECT_EQ(v.tag, ZOL_TNIL) << before;
  }
}

// A file of several read pieces, with quoted line ends and wide rows across
// their borders: the manager's import equals the import of its bytes in
// memory, in GBK and in UTF-8 after a mark.
TEST_F(Csv, FilesLargerThanAPiece) {
  std::string gbk = "INDEX,name,\"te\"\"xt\",v\r\n";
  for (int i = 0; gbk.size() < 2 * kCSVPiece + 1000; ++i) {
    gbk += std::to_string(i) + (i % 3 ? ",\xD6\xD0\xCE\xC4" : ",plain") + ",\"a, \"\"b\"\"\r\n" +
           std::string(size_t(i % 50), 'x') + "\"," + std::to_string(i * 0.25) + (i % 7 ? "\r\n" : "\n");
  }
  const std::string utf8 = "\xEF\xBB\xBF" + MultiToUTF8(gbk.data(), int(gbk.size()));
  zoltest::TempDir dir;
  for (const std::string* bytes : {&std::as_const(gbk), &utf8}) {
    const std::string path = dir.Path("big.csv");
    std::ofstream(path, std::ios::binary) << *bytes;
    TObject file, mem;
    ASSERT_TRUE(ZOL_ImportObj(ftCSV, L, &file, path.c_str(), nullptr, nullptr, nullptr, true, true, false, false));
    ASSERT_TRUE(ImportFromCSV(L, &mem, gbk.data(), gbk.size(), true, true, false));
    EXPECT_EQ(Describe(&file), Describe(&mem));
    EXPECT_GT(ZOL_HashGetN(file.value.h), 10000);
    ZOL_FreeObjectContent(L, &file);
    ZOL_FreeObjectContent(L, &mem);
  }
}

TEST_F(Csv, ExportOneLevel) {
  TObject v;
  Hash* h = ZOL_ForceTable(L, &v, 2);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "x"), 1);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "y"), "a,b");
  EXPECT_EQ(Export(&v, false, true), "SINGLEARRAY\r\n1\r\n\"a,b\"\r\n");
  EXPECT_EQ(Export(&v, true, true), "INDEX,SINGLEARRAY\r\nx,1\r\ny,\"a,b\"\r\n");
  EXPECT_EQ(Export(&v, false, false), "1\r\n\"a,b\"\r\n");
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(Csv, ExportTwoLevel) {
  TObject v;
  Hash* h = ZOL_ForceTable(L, &v, 3);
  Hash* s = ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "s\"1"), 2);
  ZOL_SetString(L, ZOL_HashSetSZString(L, s, "b"), "line\nend");
  Hash* r5 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 5), 2);
  ZOL_SetInt64(L, ZOL_HashSetSZString(L, r5, "a"), 3000000000LL);
  ZOL_SetReal(L, ZOL_HashSetSZString(L, r5, "c"), 0.1);
  Hash* r2 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 2), 2);
  ZOL_SetReal(L, ZOL_HashSetSZString(L, r2, "a"), 1.0 / 3);
  ZOL_ForceTable(L, ZOL_HashSetSZString(L, r2, "c"), 4);
  // Integer rows ascending, then strings; missing cells are <NIL>; reals with 15 digits.
  EXPECT_EQ(Export(&v, true, true),
            "INDEX,a,c,b\r\n"
            "2,0.333333333333333,<ARRAY[0]>,<NIL>\r\n"
            "5,3000000000,0.1,<NIL>\r\n"
            "\"s\"\"1\",<NIL>,<NIL>,\"line\nend\"\r\n");
  int order[] = {2, 0, 1};
  EXPECT_EQ(Export(&v, false, false, order),
            "<NIL>,<NIL>,\"line\nend\"\r\n0.333333333333333,<ARRAY[0]>,<NIL>\r\n3000000000,0.1,<NIL>\r\n");
  // A position outside the rows: false before anything is written.
  for (int bad : {3, -1}) {
    int wrong[] = {0, bad, 1};
    bool ok = true;
    EXPECT_EQ(Export(&v, true, true, wrong, &ok), "");
    EXPECT_FALSE(ok);
  }
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(Csv, ExportMatrixAndOtherValues) {
  TObject names, m;
  Hash* nh = ZOL_ForceTable(L, &names, 3);
  ZOL_SetString(L, ZOL_HashSetInt(L, nh, 0), "p");
  ZOL_SetInt(L, ZOL_HashSetInt(L, nh, 1), 7);
  ZOL_SetString(L, ZOL_HashSetInt(L, nh, 2), "q,r");
  ASSERT_TRUE(ZOL_CreateMatrix(L, &m, 3, 2, nh));
  ZOL_FreeObjectContent(L, &names);
  ZOL_SetInt(L, ZOL_Matrix_Get2(L, &m, 0, 0), 1);
  ZOL_SetString(L, ZOL_Matrix_Get2(L, &m, 1, 2), "z");
  EXPECT_EQ(Export(&m, true, true), "INDEX,p,7,\"q,r\"\r\n0,1,<NIL>,<NIL>\r\n1,<NIL>,<NIL>,z\r\n");
  ZOL_FreeObjectContent(L, &m);
  TObject n;
  ZOL_SetInt(L, &n, 4);
  EXPECT_EQ(Export(&n, true, true), "INDEX,SINGLEARRAY\r\n");
  EXPECT_EQ(Export(&n, false, false), "");
}

// A stream that takes only its first `room` bytes.
class ShortStream : public TMemoryStream {
 public:
  explicit ShortStream(int room) : room_(room) {}
  int Write(const void* buf, int n) override {
    int take = n < room_ ? n : room_;
    room_ -= take;
    return TMemoryStream::Write(buf, take);
  }

 private:
  int room_;
};

TEST_F(Csv, ShortWritesGiveFalse) {
  TObject v;
  Hash* h = ZOL_ForceTable(L, &v, 1);
  for (int i = 0; i < 20000; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h, i), i);
  for (int room : {0, 5, 70000}) {
    ShortStream s(room);
    EXPECT_FALSE(ExportToCSV(L, &v, &s, nullptr, true, true)) << room;
  }
  ShortStream roomy(1 << 24);
  EXPECT_TRUE(ExportToCSV(L, &v, &roomy, nullptr, true, true));
  EXPECT_FALSE(ExportToCSV(L, &v, nullptr, nullptr, true, true));
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(Csv, RoundTripWithBothFlags) {
  TObject v, back;
  Hash* h = ZOL_ForceTable(L, &v, 3);
  const char* cols[] = {"n", "t", "r", "\xD6\xD0"};
  for (int r = 0; r < 3; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, r * 7 - 3), 4);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, row, cols[0]), r);
    ZOL_SetString(L, ZOL_HashSetSZString(L, row, cols[1]), r == 1 ? "a \"q\",\r\nb" : "x");
    ZOL_SetReal(L, ZOL_HashSetSZString(L, row, cols[2]), 0.125 * r + 1e10 + 0.5);
    ZOL_SetInt64(L, ZOL_HashSetSZString(L, row, cols[3]), -5000000000LL * r - 5000000000LL);
  }
  Hash* s = ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "row,1"), 1);
  ZOL_SetString(L, ZOL_HashSetSZString(L, s, "t"), "12");  // a text that looks like a number comes back one
  const std::string text = Export(&v, true, true);
  ASSERT_TRUE(ImportFromCSV(L, &back, text.data(), text.size(), true, true, false));
  std::string want = Describe(&v);
  // What the format cannot carry: the missing cells come back as "<NIL>" texts, the text 12 as a number.
  const std::string missing = "'n'=s:<NIL>;'t'=i:12;'r'=s:<NIL>;'\xD6\xD0'=s:<NIL>;";
  want.replace(want.find("'t'=s:12;"), 9, missing);
  EXPECT_EQ(Describe(&back), want);
  ZOL_FreeObjectContent(L, &v);
  ZOL_FreeObjectContent(L, &back);
}

TEST_F(Csv, CellToObjByRowAndColumn) {
  CSVCellList rows;
  DeQuotedCSVStr("7,\"7\"\n", rows);
  TObject o;
  CellToObj(rows, 0, 0, L, &o, true);
  EXPECT_EQ(o.tag, ZOL_TINT);
  CellToObj(rows, 0, 1, L, &o, true);
  EXPECT_EQ(o.tag, ZOL_TSTRINGINDEX);
  CellToObj(rows, 0, 1, L, &o, false);
  EXPECT_EQ(Describe(&o), "s:7");
  CellToObj(rows, 3, 0, L, &o, false);  // outside: a missing cell
  EXPECT_EQ(Describe(&o), "s:");
  CellToObj(rows, 0, 9, L, &o, true);
  EXPECT_EQ(DescribeKey(o), "''");
  ZOL_FreeObjectContent(L, &o);
  EXPECT_EQ(QuotedCSVStr(""), "");
  EXPECT_EQ(QuotedCSVStr("a b"), "a b");
  EXPECT_EQ(QuotedCSVStr("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuotedCSVStr("\r"), "\"\r\"");
}

// The table as the stream writer writes it: keys and cells in iteration order.
std::vector<unsigned char> StreamBytes(ZOL_State* L, TObject* v) {
  TStream* s = ZOL_ObjToStrm(L, v, 0, -1);
  if (!s) return {};
  std::vector<unsigned char> out(s->data, s->data + s->size);
  delete s;
  return out;
}

// The import by insertion, row by row, as rows were built before they were
// copies of one shape: every row's table made for the column count and each
// cell set through its key. Cells and keys go through CellToObj.
void ImportByInsertion(ZOL_State* L, TObject* result, const std::string& text, bool index, bool header, bool single) {
  CSVCellList rows;
  DeQuotedCSVStr(text.c_str(), rows);
  ZOL_FreeObjectContent(L, result);
  Hash* top = ZOL_ForceTable(L, result, 0);
  if (rows.empty()) return;
  const size_t first = index ? 1 : 0, cols = rows[0].size();
  if (cols <= first) return;
  std::vector<TObject> keys;
  int32_t stringKeys = 0;
  for (size_t c = first; c < cols; ++c) {
    TObject k;
    if (header)
      CellToObj(rows, 0, c, L, &k, true);
    else
      ZOL_SetInt(L, &k, int32_t(c - first));
    stringKeys += k.tag == ZOL_TSTRINGINDEX;
    keys.push_back(k);
  }
  for (size_t r = header ? 1 : 0; r < rows.size(); ++r) {
    TObject* entry;
    if (index) {
      TObject k;
      CellToObj(rows, r, 0, L, &k, true);
      entry = ZOL_HashSet(L, top, &k);
    } else {
      entry = ZOL_HashSetInt64(L, top, int64_t(header ? r - 1 : r));
    }
    if (single) {
      CellToObj(rows, r, first, L, entry, false);
      continue;
    }
    Hash* row;
    if (entry->tag == ZOL_TNIL) {
      row = ZOL_NewHashEx(L, int32_t(keys.size()), stringKeys ? stringKeys + 1 : 0);
      entry->tag = ZOL_THASH;
      entry->value.h = row;
      entry->own = ZOL_OWN_OWNED;
    } else {
      row = ZOL_ForceTable(L, entry, int32_t(keys.size()));
    }
    for (size_t c = first; c < cols; ++c) CellToObj(rows, r, c, L, ZOL_HashSet(L, row, &keys[c - first]), false);
  }
}

// Quote rows as the benchmarks write them: index, code, a GBK name, prices, volume, date, note.
std::string QuoteRows(int rows) {
  std::string s = "INDEX,code,name,open,high,low,close,volume,amount,date,note\r\n";
  const char* const names[] = {"\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", "\xCD\xF2\xBF\xC6\x41"};
  char b[256];
  for (int i = 0; i < rows; ++i) {
    const double p = 10 + (i % 9000) / 100.0;
    std::snprintf(b, sizeof b, "%d,SH%06d,%s,%.2f,%.2f,%.2f,%.2f,%d,%.1f,%d,%s\r\n", i, 600000 + i % 4000,
                  names[i % 2], p, p + 0.37, p - 0.21, p + 0.05, 1000 + i % 777777, p * 12345.5, 20200101 + i % 28,
                  i % 5 ? "ok" : "\"half, with a comma\"");
    s += b;
  }
  return s;
}

std::string Columns(int n, const char* prefix) {
  std::string s;
  for (int c = 0; c < n; ++c) s += (c ? "," : "") + std::string(prefix) + std::to_string(c);
  return s + "\n";
}

// Rows made as copies of one shape are the rows insertion makes: the same
// bytes written, the same memory charged, the same change counts; with 4, 8
// and 16 columns the shape itself grew once while its keys went in.
TEST_F(Csv, RowsCopiedFromOneShapeAreTheRowsOfInsertion) {
  struct Case {
    const char* name;
    std::string text;
    bool index, header, single;
  };
  std::string sixteen = Columns(16, "c"), eight = Columns(8, "k"), four = Columns(4, ""), mixed = "x,5,b,3,\"7\",c\n";
  for (int r = 0; r < 300; ++r) {
    sixteen += Columns(16, "v");
    eight += Columns(8, "");
    four += std::to_string(r) + ",a,b,c\n";
    mixed += std::to_string(r % 7) + ",1,2.5,\"q\",x,,NIL\n";
  }
  const Case cases[] = {
      {"quote rows, index and header", QuoteRows(2000), true, true, false},
      {"100,000 quote rows", QuoteRows(100000), true, true, false},
      {"sixteen string columns", sixteen, false, true, false},
      {"eight columns, integer keys", eight, false, false, false},
      {"four columns, index keys", four, true, false, false},
      {"numeric and repeated names, repeated row keys", mixed, true, true, false},
      {"short and long rows", "a,b,c\n1\n1,2,3,4,5\n\n,,\n", false, true, false},
      {"string row keys", "k,v,w\nx,1,2\ny,3,4\n\"7\",5,6\n8,7,8\nx,9,9\n", true, true, false},
      {"one column", "k,v\nx,1\ny,\"2\"\nz,3.5\n", true, true, true},
      {"repeated column names", "a,b,a,b,a\n1,2,3,4,5\n6,7,8,9,10\n", false, true, false},
  };
  for (const Case& c : cases) {
    TObject want;
    ImportByInsertion(L, &want, c.text, c.index, c.header, c.single);  // every text interned before the counts
    ZOL_FreeObjectContent(L, &want);
    const uint64_t m0 = L->memory;
    ImportByInsertion(L, &want, c.text, c.index, c.header, c.single);
    const uint64_t wantCharge = L->memory - m0;
    TObject got;
    const uint64_t m1 = L->memory;
    ASSERT_TRUE(ImportFromCSV(L, &got, c.text.data(), c.text.size(), c.index, c.header, c.single)) << c.name;
    EXPECT_EQ(L->memory - m1, wantCharge) << c.name;
    const auto gotBytes = StreamBytes(L, &got);
    EXPECT_TRUE(StreamBytes(L, &want) == gotBytes) << c.name;
    EXPECT_FALSE(gotBytes.empty()) << c.name;
    Hash* a = want.value.h;
    Hash* b = got.value.h;
    ASSERT_EQ(a->size, b->size) << c.name;
    for (int32_t i = 0; i < a->size; ++i) {
      ASSERT_EQ(a->node[i].key.tag, b->node[i].key.tag) << c.name << " node " << i;
      if (a->node[i].val.tag != ZOL_THASH) continue;
      Hash* ra = a->node[i].val.value.h;
      Hash* rb = b->node[i].val.value.h;
      ASSERT_EQ(ra->size, rb->size) << c.name;
      EXPECT_EQ(ra->changes, rb->changes) << c.name << " node " << i;
      EXPECT_EQ(ra->firstFree - ra->node, rb->firstFree - rb->node) << c.name;
      for (int32_t j = 0; j < ra->size; ++j) {
        const uint8_t tagA = ra->node[j].key.tag, tagB = rb->node[j].key.tag;  // packed: read into locals
        const int64_t keyA = ra->node[j].key.value.i64, keyB = rb->node[j].key.value.i64;
        Node* const nextA = ra->node[j].next;
        Node* const nextB = rb->node[j].next;
        EXPECT_EQ(tagA, tagB) << c.name;
        EXPECT_EQ(keyA, keyB) << c.name;
        EXPECT_EQ(nextA ? nextA - ra->node : -1, nextB ? nextB - rb->node : -1) << c.name;
      }
    }
    ZOL_FreeObjectContent(L, &want);
    ZOL_FreeObjectContent(L, &got);
  }
}

// Names of 64 bytes that fall on one chain of the string hash (it reads the
// first 21 bytes of such a text) or spread over all chains.
std::string Name(int i, bool collide) {
  char b[80];
  if (collide)
    std::snprintf(b, sizeof b, "%s%043d", "hhhhhhhhhhhhhhhhhhhhh", i);
  else
    std::snprintf(b, sizeof b, "%021d%043d", i, i);
  return b;
}

struct Cost {
  bool ok = false, nil = false;
  double cpu = -1;
  long growKiB = -1;
};

long PeakKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

// User CPU time: the work of the import. The kernel's share is mostly clearing the pages it
// touches, which the memory rule bounds (and which a loaded machine makes several times dearer).
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
}

// One import of text in a child process: its result, CPU time and growth of the peak resident memory.
Cost CostInChild(const std::string& text, bool index, bool header) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  zoltest::ChildResult r = zoltest::RunInChild(
      [&] {
        close(fds[0]);
        ZOL_State s;
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        ZOL_SInit(&s);
        Cost c;
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {  // the peak restarts from here, not the parent's
          std::fputs("5", f);
          std::fclose(f);
        }
        const long peak0 = PeakKiB();
        const double cpu0 = CpuSeconds();
        TObject v;
        c.ok = ImportFromCSV(&s, &v, text.data(), text.size(), index, header, false);
        c.cpu = CpuSeconds() - cpu0;
        c.growKiB = PeakKiB() - peak0;
        c.nil = v.tag == ZOL_TNIL;
        ZOL_FreeObjectContent(&s, &v);
        return write(fds[1], &c, sizeof c) == ssize_t(sizeof c) ? 0 : 1;
      },
      120);
  close(fds[1]);
  Cost c;
  if (!r.Exited(0) || read(fds[0], &c, sizeof c) != ssize_t(sizeof c)) c = Cost{};
  close(fds[0]);
  return c;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr double kCpuScale = 5;  // the sanitizer's own cost
constexpr bool kMeasureMemory = false;  // its redzones and quarantine are not the import's
#elif defined(__SANITIZE_THREAD__)
// Every access is checked and every page the import touches faults in its shadow too: the 1 MB
// of empty lines takes about 100 times the plain build's CPU.
constexpr double kCpuScale = 25;
constexpr bool kMeasureMemory = false;
#else
constexpr double kCpuScale = 1;
constexpr bool kMeasureMemory = true;
#endif

// Hostile texts cost at most the budget: 512 bytes per byte of input plus
// 32 MiB, and 2 s of CPU. Those that would cost more fail as a whole.
TEST(CsvCost, HostileTextsStayWithinTheBudget) {
  zoltest::TempDataDir logs;  // refusals are logged
  struct Case {
    const char* name;
    std::string text;
    bool index, header, ok;
  };
  std::string collidingHeader, spreadHeader, collidingKeys = "k,v\n", quadratic(300000, ',');
  for (int i = 0; i < 30000; ++i) {
    collidingHeader += (i ? "," : "") + Name(i, true);
    spreadHeader += (i ? "," : "") + Name(i, false);
    collidingKeys += Name(i, true) + ",1\n";
  }
  collidingHeader += "\n" + std::string(30000, ',') + "\n";
  spreadHeader += "\n" + std::string(30000, ',') + "\n";
  quadratic += "\n" + std::string(700000, '\n');
  std::string as;
  for (int i = 0; i < 500000; ++i) as += "a\n";
  const Case cases[] = {
      {"1 MB of a and a line end", as, false, false, true},
      {"1 MB of empty lines", std::string(1000000, '\n'), false, false, true},
      {"a first row of 300,000 cells, then 700,000 empty rows", quadratic, false, false, false},
      {"30,000 colliding header names", collidingHeader, false, true, false},
      {"30,000 colliding row keys", collidingKeys, true, true, false},
      {"30,000 spread header names", spreadHeader, false, true, true},
  };
  double spreadCpu = -1, collidingCpu = -1;
  for (const Case& c : cases) {
    const Cost cost = CostInChild(c.text, c.index, c.header);
    ASSERT_GE(cost.cpu, 0) << c.name << ": the child failed";
    std::printf("  %-56s %s  cpu %.2f s  peak +%ld MiB (input %zu bytes)\n", c.name, cost.ok ? "imported" : "refused ",
                cost.cpu, cost.growKiB >> 10, c.text.size());
    EXPECT_EQ(cost.ok, c.ok) << c.name;
    if (!cost.ok) {
      EXPECT_TRUE(cost.nil) << c.name << ": nothing half-built is left";
    }
    EXPECT_LE(cost.cpu, 2.0 * kCpuScale) << c.name;
    if (kMeasureMemory) {
      EXPECT_LE(uint64_t(cost.growKiB) << 10, 512 * c.text.size() + (uint64_t(32) << 20)) << c.name;
    }
    if (c.name == cases[3].name) collidingCpu = cost.cpu;
    if (c.name == cases[5].name) spreadCpu = cost.cpu;
  }
  EXPECT_LE(collidingCpu, 4 * spreadCpu + 0.25 * kCpuScale) << "colliding names cost about what spread names cost";
}

// A UTF-16 text is allowed what its GBK text is, not what its twice as many bytes would be: of a
// costly shape (a long first row, then empty rows that each fill a row table), the longest text
// that reads in GBK reads in UTF-16, whole or in pieces, and one row more is refused.
TEST_F(Csv, Utf16IsAllowedWhatItsGbkTextIs) {
  zoltest::TempDataDir logs;  // refusals are logged
  auto text = [](size_t rows) { return std::string(4000, ',') + "\n" + std::string(rows, '\n'); };
  auto utf16 = [](const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  auto reads = [&](const std::string& t, size_t piece) {
    size_t at = 0;
    auto read = [&](char* dst, size_t cap) {
      const size_t n = std::min(cap, t.size() - at);
      std::memcpy(dst, t.data() + at, n);
      at += n;
      return int64_t(n);
    };
    TObject v;
    ZOL_SetString(L, &v, "old");
    const bool ok = piece ? ImportCSVPieces(L, &v, read, piece, false, false, false)
                          : ImportFromCSV(L, &v, t.data(), t.size(), false, false, false);
    EXPECT_TRUE(ok || v.tag == ZOL_TNIL);
    ZOL_FreeObjectContent(L, &v);
    return ok;
  };
  size_t lo = 0, hi = 4096;  // the GBK text of lo rows reads, of hi rows is refused
  ASSERT_TRUE(reads(text(lo), 0));
  ASSERT_FALSE(reads(text(hi), 0));
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    (reads(text(mid), 0) ? lo : hi) = mid;
  }
  ASSERT_GT(lo, 16u);
  for (bool little : {true, false}) {
    for (size_t piece : {size_t(0), size_t(64), kCSVPiece}) {
      EXPECT_TRUE(reads(utf16(text(lo), little), piece)) << lo << " rows, piece " << piece;
      EXPECT_FALSE(reads(utf16(text(hi), little), piece)) << hi << " rows, piece " << piece;
    }
  }
}

// A refused import of a file leaves nothing and says so in the runtime log.
TEST_F(Csv, RefusedImportLeavesNil) {
  zoltest::TempDataDir logs;
  const std::string text = std::string(200000, ',') + "\n" + std::string(300000, '\n');
  TObject v;
  ZOL_SetString(L, &v, "old");
  EXPECT_FALSE(ImportFromCSV(L, &v, text.data(), text.size(), false, false, false));
  EXPECT_EQ(v.tag, ZOL_TNIL);
  size_t at = 0;
  auto read = [&](char* dst, size_t cap) {
    const size_t n = std::min(cap, text.size() - at);
    std::memcpy(dst, text.data() + at, n);
    at += n;
    return int64_t(n);
  };
  ZOL_SetString(L, &v, "old");
  EXPECT_FALSE(ImportCSVPieces(L, &v, read, kCSVPiece, false, false, false));
  EXPECT_EQ(v.tag, ZOL_TNIL);
}

}  // namespace
