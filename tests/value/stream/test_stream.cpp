// The binary stream format: golden bytes written by hand from the format, round trips,
// reject paths of the reader and the entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/value_fixture.h"

using zoltest::BytesToHex;
using zoltest::HexToBytes;
using StateTest = zoltest::StreamTest;

namespace {

// Pins the binary stream format of runtime values from both sides: values built through the
// runtime API are written and compared with hand-made bytes, and bytes are read back and compared
// by content or by a second write. Write takes the value, a packed-table switch, a digit count for
// reals (-1 leaves them alone) and a quick-array switch; Read returns 1 or 0 and fills a TObject.
// Rejected input must return 0, leave nil and add one log line, which the fixture collects in
// logs. The tests move from single values over tables, matrices, graphs and manager-driven records
// to the two compact forms, and end with the stream registry, the size limit and the memory entry
// points.
class StreamFormat : public StateTest {};

// ---------------------------------------------------------------- golden bytes

TEST_F(StreamFormat, ScalarsAndTexts) {
  // One row per value: make fills a fresh nil object, digits goes to the writer, and hex is the
  // expected stream, with spaces that NormHex removes before comparing. The first byte is the
  // type, and numbers follow in little-endian order, so -2 becomes feffffff.
  struct Case {
    const char* what;
    std::function<void(ZOL_State*, TObject*)> make;
    int digits;
    const char* hex;
  };
  const Case cases[] = {
      {"int 1", [](ZOL_State* L, TObject* o) { ZOL_SetInt(L, o, 1); }, -1, "00 01000000"},
      {"int -2", [](ZOL_State* L, TObject* o) { ZOL_SetInt(L, o, -2); }, -1, "00 feffffff"},
      {"nil", [](ZOL_State*, TObject*) {}, -1, "0a"},
      {"real 1.5", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 1.5); }, -1, "01 000000000000f83f"},
      // 3.14159 rounded to two decimals is the double 3.14 (0x40091EB851EB851F).
      {"real digits 2", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 3.14159); }, 2, "01 1f85eb51b81e0940"},
      // digits -1 keeps 3.14159 (0x400921F9F01B866E) unchanged.
      {"real digits -1", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 3.14159); }, -1, "01 6e861bf0f9210940"},
      {"int64", [](ZOL_State* L, TObject* o) { ZOL_SetInt64(L, o, int64_t(1) << 40); }, -1, "14 0000000000010000"},
      {"empty string", [](ZOL_State* L, TObject* o) { ZOL_SetString(L, o, ""); }, -1, "02 00000000 00"},
      {"string abc", [](ZOL_State* L, TObject* o) { ZOL_SetString(L, o, "abc"); }, -1, "02 03000000 61626300"},
      {"GBK string", [](ZOL_State* L, TObject* o) { ZOL_SetString(L, o, "\xd6\xd0"); }, -1, "02 02000000 d6d000"},
      // A string whose stored length is unknown (aux 0) is measured.
      {"unmeasured string",
       [](ZOL_State* L, TObject* o) {
         ZOL_SetString(L, o, "xy");
         // The stored aux of a string counts its terminator, so "xy" would carry 3. Zero makes the
         // writer measure the text, and the stream must still state length 2.
         o->aux = 0;
       },
       -1, "02 02000000 787900"},
      {"interned", [](ZOL_State* L, TObject* o) { ZOL_SetStringIndex(L, o, "k"); }, -1, "06 01000000 6b00"},
      {"empty binary", [](ZOL_State* L, TObject* o) { ZOL_SetBin(L, o, "", 0); }, -1, "0b 00000000"},
      {"binary", [](ZOL_State* L, TObject* o) { ZOL_SetBin(L, o, "\x00\x01\xff", 3); }, -1, "0b 03000000 0001ff"},
      {"empty wide", [](ZOL_State* L, TObject* o) { ZOL_SetWString(L, o, u""); }, -1, "18 00000000 0000"},
      {"wide hi", [](ZOL_State* L, TObject* o) { ZOL_SetWString(L, o, u"h\u4e2d"); }, -1, "18 02000000 68002d4e 0000"},
  };
  for (const Case& c : cases) {
    TObject v;
    c.make(L, &v);
    EXPECT_EQ(zoltest::NormHex(c.hex), BytesToHex(Write(&v, 0, c.digits, 0))) << c.what;
    // Reading gives back a value that writes the same bytes.
    TObject back;
    ASSERT_EQ(1, Read(HexToBytes(c.hex), &back)) << c.what;
    // The second write uses digits -1 even for the case written with 2, because the value read
    // back is already the rounded 3.14 and must reproduce the same bytes without more rounding.
    EXPECT_EQ(zoltest::NormHex(c.hex), BytesToHex(Write(&back, 0, -1, 0))) << c.what;
    EXPECT_EQ(int{v.tag}, int{back.tag}) << c.what;
    ZOL_FreeObjectContent(L, &back);
    // Puts back the length that the unmeasured case cleared, terminator included (3 for "xy"), so
    // that the string is consistent again before its content is freed.
    if (v.tag == ZOL_TSTRING && v.aux == 0) v.aux = static_cast<int64_t>(std::strlen(v.value.s) + 1);
    ZOL_FreeObjectContent(L, &v);
  }
}

TEST_F(StreamFormat, ReadBackValues) {
  TObject v;
  ASSERT_EQ(1, Read(HexToBytes("02 03000000 61626300"), &v));
  ASSERT_EQ(ZOL_TSTRING, v.tag);
  EXPECT_STREQ("abc", v.value.s);
  // The stream states 3 characters, but aux holds 4 in memory because it includes the terminator.
  EXPECT_EQ(4, int64_t{v.aux});
  ZOL_FreeObjectContent(L, &v);

  // The stored terminator is not trusted: the text ends at the stated length.
  ASSERT_EQ(1, Read(HexToBytes("02 02000000 41424344"), &v));
  // The stated length 2 covers 41 42. The byte 43 sits in the terminator's place and must not show
  // up in the text, and the left-over 44 does not make the read fail.
  EXPECT_STREQ("AB", v.value.s);
  ZOL_FreeObjectContent(L, &v);

  ASSERT_EQ(1, Read(HexToBytes("18 01000000 4100 ffff"), &v));
  ASSERT_EQ(ZOL_TWSTRING, v.tag);
  // For wide text aux counts 16-bit units plus the terminator, so one character gives 2. The ffff
  // in the terminator's place is replaced by zero, as the check on the second unit shows.
  EXPECT_EQ(2, int64_t{v.aux});
  EXPECT_EQ(u'A', v.value.ws[0]);
  EXPECT_EQ(0, v.value.ws[1]);
  ZOL_FreeObjectContent(L, &v);

  ASSERT_EQ(1, Read(HexToBytes("0b 02000000 0102"), &v));
  ASSERT_EQ(ZOL_TBINARY, v.tag);
  // Unlike strings, a binary's aux is the bare byte count. The zero that follows the data in
  // memory is neither counted here nor present in the stream.
  EXPECT_EQ(2, int64_t{v.aux});
  EXPECT_EQ(0, v.value.bin[2]);  // the extra zero byte
  ZOL_FreeObjectContent(L, &v);

  ASSERT_EQ(1, Read(HexToBytes("06 02000000 6b6b00"), &v));
  ASSERT_EQ(ZOL_TSTRINGINDEX, v.tag);
  // Compares pointers, not text: the key read from the stream must be the same interned string
  // that the state returns for "kk", or lookups that rely on identity would miss it.
  EXPECT_EQ(ZOL_SNew(L, "kk"), static_cast<TInternString*>(v.value.ts));

  // Tags without payload, including unknown ones, read back as nil with one byte consumed.
  for (const char* hex : {"07", "10", "03", "0a", "91", "ff", "1a"}) {
    ASSERT_EQ(1, Read(HexToBytes(hex), &v)) << hex;
    EXPECT_EQ(ZOL_TNIL, v.tag) << hex;
  }
}

// These kinds have no payload in the stream, so the output is just the tag byte. The function and
// the reference are marked borrowed because the test gives them nothing to own.
TEST_F(StreamFormat, TagOnlyKinds) {
  TObject fn;
  fn.tag = ZOL_TFUNCTION;
  fn.own = ZOL_OWN_BORROWED;
  EXPECT_EQ("07", BytesToHex(Write(&fn, 0, -1, 0)));
  TObject none;
  none.tag = ZOL_TNONE;
  EXPECT_EQ("ff", BytesToHex(Write(&none, 0, -1, 0)));
  TObject ref;
  ref.tag = ZOL_TFMREF;
  ref.own = ZOL_OWN_BORROWED;
  EXPECT_EQ("1c", BytesToHex(Write(&ref, 0, -1, 0)));
}

TEST_F(StreamFormat, TableOrderAndKeys) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "a"), 1);
  // A table is type 05, a pair count, then key and value in turn. Here that is one pair: interned
  // key "a" (06, length 1, text with terminator) and integer 1 (00).
  EXPECT_EQ(zoltest::NormHex("05 01000000 06 01000000 6100 00 01000000"), BytesToHex(Write(&t, 0, -1, 0)));
  ZOL_FreeObjectContent(L, &t);

  // String keys first, in insertion order, then integer keys in node order.
  h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "b"), 2);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 3);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "a"), 4);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 5);
  // 2^31 is one more than the largest 32-bit integer and -(2^40) is far below the smallest, so
  // both have to keep the 8-byte key form, while keys 0 and 1 use 4 bytes.
  ZOL_SetInt(L, ZOL_HashSetInt64(L, h, int64_t(1) << 31), 6);
  ZOL_SetInt(L, ZOL_HashSetInt64(L, h, -(int64_t(1) << 40)), 7);
  // The count 6 covers both key groups. The string keys "b" and "a" can be written out here
  // because they follow insertion order, although integer key 1 was added between them.
  std::string want = "05 06000000 06 01000000 6200 00 02000000 06 01000000 6100 00 04000000";
  // Integer keys follow their place in the node array, which depends on hashing, so the expected
  // text is built by walking the same nodes. Nodes with any other key tag, such as the string keys
  // already listed above, are skipped.
  for (int32_t i = 0; i < h->size; ++i) {
    const TObject& k = h->node[i].key;
    if (k.tag == ZOL_TINT)
      want += " 00 " + zoltest::BytesToHex(&k.value.i, 4) + " 00 " + zoltest::BytesToHex(&h->node[i].val.value.i, 4);
    else if (k.tag == ZOL_TINT64)
      want += " 14 " + zoltest::BytesToHex(&k.value.i64, 8) + " 00 " + zoltest::BytesToHex(&h->node[i].val.value.i, 4);
  }
  std::vector<unsigned char> bytes = Write(&t, 0, -1, 0);
  EXPECT_EQ(zoltest::NormHex(want), BytesToHex(bytes));
  // 2^31 travels as an int64 key.
  EXPECT_NE(std::string::npos, BytesToHex(bytes).find("140000008000000000"));

  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  ASSERT_EQ(ZOL_THASH, back.tag);
  Hash* b = back.value.h;
  EXPECT_EQ(6, ZOL_HashRawGetN(b));
  // The string index has to be rebuilt in stream order, "b" before "a". Otherwise writing the
  // table again would give different bytes.
  ASSERT_EQ(2, b->strCount);
  EXPECT_STREQ("b", b->strIndex[0]->key.value.ts->text);
  EXPECT_STREQ("a", b->strIndex[1]->key.value.ts->text);
  EXPECT_EQ(6, ZOL_AsInt(ZOL_HashGetInt64(b, int64_t(1) << 31)));
  EXPECT_EQ(7, ZOL_AsInt(ZOL_HashGetInt64(b, -(int64_t(1) << 40))));
  EXPECT_EQ(5, ZOL_AsInt(ZOL_HashGetInt(b, 0)));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamFormat, TableBodyKeyRules) {
  TObject v;
  // A plain-string key (type 2) loses its pair; a nil value keeps its key.
  ASSERT_EQ(1, Read(HexToBytes("05 02000000 02 01000000 7800 00 01000000 00 03000000 0a"), &v));
  ASSERT_EQ(ZOL_THASH, v.tag);
  // Two pairs are stated. The pair "x" = 1 is consumed but dropped, and key 3 is stored with a nil
  // value, which leaves one entry. The count is the real check here, since a nil result alone does
  // not prove that the key exists.
  EXPECT_EQ(1, ZOL_HashRawGetN(v.value.h));
  EXPECT_EQ(ZOL_TNIL, ZOL_HashGetInt(v.value.h, 3)->tag);
  ZOL_FreeObjectContent(L, &v);

  // A repeated key is 102 from the reader, a failure at the entry point.
  std::vector<unsigned char> dup = HexToBytes("05 02000000 00 01000000 00 05000000 00 01000000 00 06000000");
  // Wraps the bytes in a stream so that the reader can be called directly, without the entry point
  // that turns exceptions into a return value.
  TStream view;
  zol_stream::MakeView(view, dup.data(), dup.size());
  try {
    ZOL_ReadStrmToObj(L, &v, &view);
    FAIL() << "no exception";
  } catch (int e) {
    EXPECT_EQ(102, e);
  }
  // The throw leaves the reader half way, and v may already hold a partly built table, so it is
  // freed before v is used again. The entry point does this part itself: after its failure v is
  // nil.
  ZOL_FreeObjectContent(L, &v);
  EXPECT_EQ(0, Read(dup, &v));
  EXPECT_EQ(ZOL_TNIL, v.tag);
}

TEST_F(StreamFormat, MatrixLayout) {
  TObject heads;
  // The table of headings is keyed by column number from 0 and gives the matrix its columns "x"
  // and "y". It stays with the test, which frees it separately at the end.
  Hash* hh = ZOL_ForceTable(L, &heads, 4);
  ZOL_SetString(L, ZOL_HashSetInt(L, hh, 0), "x");
  ZOL_SetString(L, ZOL_HashSetInt(L, hh, 1), "y");
  TObject m;
  // The arguments are columns, then rows, and the stream keeps that order: 02000000 is the column
  // count and 00000000 the row count. The headings are written even when there are no rows.
  ASSERT_EQ(1, ZOL_CreateMatrix(L, &m, 2, 0, hh));
  EXPECT_EQ(zoltest::NormHex("11 02000000 00000000 02 01000000 7800 02 01000000 7900"),
            BytesToHex(Write(&m, 0, -1, 0)));
  ZOL_FreeObjectContent(L, &m);

  ASSERT_EQ(1, ZOL_CreateMatrix(L, &m, 2, 1, hh));
  // The headings take the first row of the cell array, so with 2 columns the data starts at index
  // 2. Index 2 is row 0, column "x", and index 3 is row 0, column "y".
  ZOL_SetInt(L, &m.value.m->cells[2], 9);
  ZOL_SetReal(L, &m.value.m->cells[3], 2.555);
  std::string want = "11 02000000 01000000 02 01000000 7800 02 01000000 7900 00 09000000 01 " +
                     zoltest::RealToHex(std::round(255.5) / 100);  // 2.555 with digits 2 is 2.56
  std::vector<unsigned char> bytes = Write(&m, 0, 2, 0);
  EXPECT_EQ(zoltest::NormHex(want), BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  ASSERT_EQ(ZOL_TMATRIX, back.tag);
  EXPECT_EQ(1, back.value.m->rows);
  EXPECT_EQ(2, back.value.m->cols);
  EXPECT_EQ(9, ZOL_AsInt(&back.value.m->cells[2]));
  // Writing with digits 2 again must change nothing, since 2.56 already has two decimals.
  EXPECT_EQ(BytesToHex(bytes), BytesToHex(Write(&back, 0, 2, 0)));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &m);
  ZOL_FreeObjectContent(L, &heads);
}

TEST_F(StreamFormat, FixedMatrixAndView) {
  uint64_t sizes[2] = {2, 3};
  TObject fm;
  TFixedMatrix* a = ZOL_CreateFixedMatrixObj(L, &fm, 2, sizes, ZOL_FM_INT32);
  ASSERT_NE(nullptr, a);
  int32_t* cells = static_cast<int32_t*>(ZOL_FMGetBuffer(a));
  for (int i = 0; i < 6; ++i) cells[i] = i + 1;
  // After the type byte come the element type (0 for 32-bit integers) and the number of
  // dimensions, 4 bytes each, then one 8-byte size per dimension. The elements follow without
  // tags, the last dimension running fastest.
  std::string want =
      "1b 00000000 02000000 0200000000000000 0300000000000000 "
      "01000000 02000000 03000000 04000000 05000000 06000000";
  std::vector<unsigned char> bytes = Write(&fm, 0, -1, 0);
  EXPECT_EQ(zoltest::NormHex(want), BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  ASSERT_EQ(ZOL_TFIXEDMATRIX, back.tag);
  EXPECT_EQ(2, back.value.fm->dims);
  // Compares the raw element buffers: 2 x 3 elements of 4 bytes make 24.
  EXPECT_EQ(0, std::memcmp(cells, ZOL_FMGetBuffer(back.value.fm), 24));
  ZOL_FreeObjectContent(L, &back);

  // A view (the second row) is written with its own elements only.
  TObject ref, view;
  // The last argument is a byte offset. A row has 3 elements of 4 bytes, so offset 12 is the start
  // of row 1, and the 1 before it leaves a one-dimensional reference of size 3. The elements
  // written are therefore 4, 5 and 6.
  ASSERT_EQ(1, ZOL_FMSetRef(&ref, a, 1, 12));
  ASSERT_EQ(1, ZOL_FMRefToFM(L, &ref, &view));
  EXPECT_EQ(zoltest::NormHex("1b 00000000 01000000 0300000000000000 04000000 05000000 06000000"),
            BytesToHex(Write(&view, 0, -1, 0)));
  ZOL_FreeObjectContent(L, &view);

  // A column view through a reshape-free transpose is not available; a 3-D view of a 3-D array's
  // middle slab still walks line by line.
  uint64_t s3[3] = {3, 2, 2};
  // In a 3 x 2 x 2 array of doubles one slab is 4 elements, or 32 bytes. Offset 32 with one index
  // fixed gives the middle slab, a 2 x 2 view over elements 4 to 7, whose values are 2.0 to 3.5.
  TObject cube;
  TFixedMatrix* c = ZOL_CreateFixedMatrixObj(L, &cube, 3, s3, ZOL_FM_DOUBLE);
  double* d = static_cast<double*>(ZOL_FMGetBuffer(c));
  for (int i = 0; i < 12; ++i) d[i] = i * 0.5;
  ASSERT_EQ(1, ZOL_FMSetRef(&ref, c, 1, 32));
  ASSERT_EQ(1, ZOL_FMRefToFM(L, &ref, &view));
  std::string w3 = "1b 01000000 02000000 0200000000000000 0200000000000000";
  for (int i = 4; i < 8; ++i) w3 += " " + zoltest::RealToHex(i * 0.5);
  EXPECT_EQ(zoltest::NormHex(w3), BytesToHex(Write(&view, 0, -1, 0)));
  ZOL_FreeObjectContent(L, &view);
  ZOL_FreeObjectContent(L, &cube);

  // Empty dimension: no element bytes.
  uint64_t s0[2] = {0, 5};
  TObject empty;
  // A size of 0 makes the product of the sizes 0, so the stream ends after the size list. The
  // second size, 5, must still be written for the shape to survive.
  ASSERT_NE(nullptr, ZOL_CreateFixedMatrixObj(L, &empty, 2, s0, ZOL_FM_INT64));
  bytes = Write(&empty, 0, -1, 0);
  EXPECT_EQ(zoltest::NormHex("1b 14000000 02000000 0000000000000000 0500000000000000"), BytesToHex(bytes));
  ASSERT_EQ(1, Read(bytes, &back));
  EXPECT_EQ(0u, back.value.fm->bufsize);
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &empty);
  ZOL_FreeObjectContent(L, &fm);
}

TEST_F(StreamFormat, GraphsAndGroups) {
  TObject g;
  TGraph* gr = ZOL_NewGraph(L, "chart", 7);
  g.tag = ZOL_TGRAPH;
  g.value.p = gr;
  ZOL_SetInt(L, ZOL_HashSetSZString(L, gr->first, "p"), 1);
  Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, gr->second, 0), 4);
  ZOL_SetReal(L, ZOL_HashSetSZString(L, row, "v"), 0.5);
  // The name is a fixed field of 32 bytes: the 5 letters of "chart" and 27 zero bytes. No length
  // is stored for it.
  std::string name = "6368617274" + std::string(27 * 2, '0');
  // The type byte is followed by the kind and the name. The first table comes as a bare body, a
  // count and its pairs without the 05 type byte. The second comes in packed form without its 85:
  // row count, field count, field type and name, then the untagged cells.
  std::string want = "08 07000000 " + name +
                     " 01000000 06 01000000 7000 00 01000000"                 // first table
                     " 01000000 01000000 01 01000000 7600 000000000000e03f";  // packed second table
  std::vector<unsigned char> bytes = Write(&g, 0, -1, 0);
  EXPECT_EQ(zoltest::NormHex(want), BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  ASSERT_EQ(ZOL_TGRAPH, back.tag);
  TGraph* bg = static_cast<TGraph*>(back.value.p);
  EXPECT_STREQ("chart", bg->name);
  EXPECT_EQ(7u, bg->kind);
  EXPECT_EQ(BytesToHex(bytes), BytesToHex(Write(&back, 0, -1, 0)));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &g);

  // A graph with no record travels as an empty one.
  TObject nullGraph;
  // Only the tag is set, so there is no graph record behind it. The writer supplies kind 0, 32
  // zero bytes of name and two zero counts. The tag is reset to nil afterwards, so the object no
  // longer claims to be a graph.
  nullGraph.tag = ZOL_TGRAPH;
  EXPECT_EQ(zoltest::NormHex("08 00000000 " + std::string(64, '0') + " 00000000 00000000"),
            BytesToHex(Write(&nullGraph, 0, -1, 0)));
  nullGraph.tag = ZOL_TNIL;

  TObject grp;
  grp.tag = ZOL_TGRAPHGROUP;
  grp.value.p = ZOL_NewBGraph(L);
  ZOL_SetInt(L, ZOL_HashSetInt(L, static_cast<TBIGGraph*>(grp.value.p)->second, 4), 2);
  bytes = Write(&grp, 0, -1, 0);
  // A group has no kind and no name. Both tables are plain bodies: an empty first one, then one
  // pair with key 4 and value 2. Unlike in a graph, the second table is not packed, so its integer
  // key 4 stays in the stream.
  EXPECT_EQ(zoltest::NormHex("09 00000000 01000000 00 04000000 00 02000000"), BytesToHex(bytes));
  ASSERT_EQ(1, Read(bytes, &back));
  EXPECT_EQ(ZOL_TGRAPHGROUP, back.tag);
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &grp);
}

// ---- Any records ----
int64_t gDispatchCalls = 0;
// Converts between the record and a plain value. On a write, the plain value placed in target is
// what the stream stores as the record's content. On a read, value is that decoded content and
// target receives the rebuilt object. Any other operation returns 0, not handled.
int64_t PointDispatch(ZOL_State* L, int op, TObject* value, int64_t, void* target) {
  ++gDispatchCalls;
  if (op == ZOL_ANY_OP_WRITE) {
    int* data = static_cast<int*>(static_cast<_TAny*>(value->value.p)->data);
    ZOL_SetInt(L, static_cast<TObject*>(target), *data);
    return 1;
  }
  if (op == ZOL_ANY_OP_READ) {
    // Rebuilt as a real so the test sees the manager ran.
    ZOL_SetReal(L, static_cast<TObject*>(target), ZOL_AsInt(value) + 0.25);
    return 1;
  }
  return 0;
}

TEST_F(StreamFormat, AnyRecords) {
  _TAnyMan* man = ZOL_NewAnyMan("tpoint", nullptr, nullptr, nullptr, PointDispatch, nullptr);
  ZOL_RegisterAnyMan("tpoint", man);
  int data = 42;
  TObject any;
  any.tag = ZOL_TANY;
  // The record and its data live on the test's stack, so the object is marked as borrowing them.
  any.own = ZOL_OWN_BORROWED;
  _TAny rec{1, man, &data, nullptr, 0};
  any.value.p = &rec;
  std::vector<unsigned char> bytes = Write(&any, 0, 3, 0);
  // Type byte 87 is followed by an ordinary table with two entries: "type" holds the manager's
  // name "tpoint" as a plain string, and "content" holds the integer 42 that the dispatch function
  // supplied.
  EXPECT_EQ(zoltest::NormHex("87 05 02000000 06 04000000 7479706500 02 06000000 74706f696e7400"
                             " 06 07000000 636f6e74656e7400 00 2a000000"),
            BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  // The dispatch function adds 0.25 to the stored 42, so a real of 42.25 can only come from it. A
  // plain decode of the content would have given an integer.
  EXPECT_EQ(ZOL_TREAL, back.tag);
  EXPECT_EQ(42.25, double{back.value.d});

  // Unknown manager name: the text "<type:name>".
  ASSERT_EQ(1, Read(HexToBytes("87 05 01000000 06 04000000 7479706500 02 03000000 78797a00"), &back));
  ASSERT_EQ(ZOL_TSTRING, back.tag);
  EXPECT_STREQ("<type:xyz>", back.value.s);
  ZOL_FreeObjectContent(L, &back);
  // Not a table, or a type that is not a GBK string: malformed.
  EXPECT_EQ(0, Read(HexToBytes("87 00 01000000"), &back));
  // The table is well formed, but "type" holds integer 1, so there is no manager name to look up.
  EXPECT_EQ(0, Read(HexToBytes("87 05 01000000 06 04000000 7479706500 00 01000000"), &back));

  // Without a dispatch operation only the tag byte is written, and it reads back as nil.
  _TAnyMan* plain = ZOL_NewAnyMan("tplain", nullptr, nullptr, nullptr, nullptr, nullptr);
  rec.man = plain;
  EXPECT_EQ("10", BytesToHex(Write(&any, 0, -1, 0)));
  ZOL_FreeAnyMan(plain);
  // Clears the registration before the manager is freed, so that the name does not lead to a
  // released record in later tests.
  ZOL_RegisterAnyMan("tpoint", nullptr);
  ZOL_FreeAnyMan(man);
}

// A manager that fails with an exception of its own on both ways.
int64_t ThrowingDispatch(ZOL_State*, int, TObject*, int64_t, void*) { throw std::runtime_error("bad"); }

TEST_F(StreamFormat, ForeignExceptionsBecomeFailures) {
  _TAnyMan* man = ZOL_NewAnyMan("tthrow", nullptr, nullptr, nullptr, ThrowingDispatch, nullptr);
  ZOL_RegisterAnyMan("tthrow", man);
  TObject any;
  any.tag = ZOL_TANY;
  any.own = ZOL_OWN_BORROWED;
  _TAny rec{1, man, nullptr, nullptr, 0};
  any.value.p = &rec;
  logs.clear();
  // The exception must not leave the entry point. The caller gets a null stream and one log line,
  // whose size figure is the number of bytes written so far.
  EXPECT_EQ(nullptr, ZOL_ObjToStrm(L, &any, 0, -1));
  ASSERT_EQ(1u, logs.size());
  // Only the type byte 0x87 was written when the manager failed.
  EXPECT_EQ("Error:ObjToStrm size too large:1 ObjType:16 LastObjType:16", logs[0]);

  logs.clear();
  TObject back;
  // Starts with content in the target, so the nil check below shows that a failed read also clears
  // what was there before.
  ZOL_SetString(L, &back, "previous");
  EXPECT_EQ(0, Read(HexToBytes("87 05 02000000 06 04000000 7479706500 02 06000000 747468726f7700"
                               " 06 07000000 636f6e74656e7400 00 2a000000"),
                    &back));
  EXPECT_EQ(ZOL_TNIL, back.tag);
  ASSERT_EQ(1u, logs.size());
  // Searching backwards from position 0 makes this a prefix test. It fixes the start of the
  // message, including the exception's own text "bad", and leaves whatever follows "LastError:"
  // open.
  EXPECT_EQ(0u, logs[0].rfind("MemToObj Error:bad,LastError:", 0)) << logs[0];
  ZOL_RegisterAnyMan("tthrow", nullptr);
  ZOL_FreeAnyMan(man);
}

// ---- grid compute ----
int GridOk(ZOL_State* L, TGridCompute*, TObject* dst, int, int64_t*, int64_t*) {
  ZOL_SetString(L, dst, "computed");
  return 1;
}
// Reports failure by returning 0 and passing a message out through err, as the address of a heap
// block stored in an integer. The block comes from ZOL_Malloc and holds "boom" with its
// terminator, 5 bytes. The test never frees it, so it belongs to whoever receives the error.
int GridFail(ZOL_State*, TGridCompute*, TObject*, int, int64_t*, int64_t* err) {
  char* text = static_cast<char*>(ZOL_Malloc(5));
  std::memcpy(text, "boom", 5);
  *err = reinterpret_cast<int64_t>(text);
  return 0;
}
const TGridComputeOps kGridOk{nullptr, GridOk, nullptr};
const TGridComputeOps kGridFail{nullptr, GridFail, nullptr};

TEST_F(StreamFormat, GridComputeIsWrittenAsItsResult) {
  TObject g;
  g.tag = ZOL_TGRIDCOMPUTE;
  g.value.p = ZOL_NewGridCompute(L, &kGridOk);
  // The stream has no trace of the grid object: the writer runs the computation and encodes the
  // string it yields, so a reader sees plain text of length 8.
  EXPECT_EQ(zoltest::NormHex("02 08000000 636f6d707574656400"), BytesToHex(Write(&g, 0, -1, 0)));
  ZOL_FreeObjectContent(L, &g);

  g.tag = ZOL_TGRIDCOMPUTE;
  // The object is used again after its content was freed, so tag, ownership and pointer are all
  // set anew.
  g.own = ZOL_OWN_OWNED;
  g.value.p = ZOL_NewGridCompute(L, &kGridFail);
  logs.clear();
  TStream* s = ZOL_ObjToStrm(L, &g, 0, -1);
  EXPECT_EQ(nullptr, s);
  // Two lines in a fixed order: first the message from the computation itself, then the writer's
  // own failure. The returned stream is null.
  ASSERT_EQ(2u, logs.size());
  EXPECT_EQ("GridComputeError:boom", logs[0]);
  EXPECT_EQ("Error:ObjToStrm Grid compute error", logs[1]);
  ZOL_FreeObjectContent(L, &g);
}

// ---------------------------------------------------------------- compact forms

class StreamCompact : public StateTest {
 protected:
  // {"a": a, "b": b} under integer key k of h.
  void Row(Hash* h, int64_t k, int a, const char* b) {
    // Adds "a" before "b". The order matters, because the compact forms list the columns in the
    // order of the row's string keys.
    Hash* r = ZOL_ForceTable(L, ZOL_HashSetInt64(L, h, k), 4);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, r, "a"), a);
    // A null b leaves the key out altogether, which is not the same as a key with a nil value.
    if (b) ZOL_SetString(L, ZOL_HashSetSZString(L, r, "b"), b);
  }
};

TEST_F(StreamCompact, PackedTableLayoutAndRenumbering) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  // Key 9 is added before key 5 on purpose. The packed form writes rows by ascending key, so
  // insertion order must not show in the output.
  Row(h, 9, 2, "y");
  Row(h, 5, 1, "x");
  // An entry under a string key is not a row and is dropped without an error. The row count in the
  // stream stays 2.
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "skip"), "not a row");
  std::vector<unsigned char> bytes = Write(&t, 1, -1, 0);
  // After 85 come the row count and the field count, then a type byte and a name for each field.
  // The cells follow row by row without tags or row keys, which is why the reader has to number
  // the rows itself.
  EXPECT_EQ(zoltest::NormHex("85 02000000 02000000 00 01000000 6100 02 01000000 6200"
                             " 01000000 01000000 7800"    // key 5 first
                             " 02000000 01000000 7900"),  // then key 9
            BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  ASSERT_EQ(ZOL_THASH, back.tag);
  Hash* b = back.value.h;
  EXPECT_EQ(2, ZOL_HashRawGetN(b));
  // The old keys 5 and 9 are not in the stream, so the rows come back as 0 and 1 in the same
  // order. A second packed write therefore gives identical bytes.
  Hash* r0 = ZOL_GetHash(ZOL_HashGetInt(b, 0));
  Hash* r1 = ZOL_GetHash(ZOL_HashGetInt(b, 1));
  ASSERT_TRUE(r0 && r1);
  EXPECT_EQ(1, ZOL_AsInt(ZOL_HashGetSZString(L, r0, "a")));
  EXPECT_STREQ("y", ZOL_AsString(ZOL_HashGetSZString(L, r1, "b")));
  EXPECT_EQ(BytesToHex(bytes), BytesToHex(Write(&back, 1, -1, 0)));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamCompact, PackedFieldConversionsAndMissingMarkers) {
  // Cells of one row for hand-made field descriptors: conversions and missing markers.
  struct Case {
    const char* what;
    // The type the column was declared with, as a tag number: 0 integer, 1 real, 2 string, 6
    // interned, 20 int64, 24 wide, 10 nil. It decides how the cell is written, whatever type the
    // value itself has.
    uint8_t field;
    std::function<void(TObject*)> set;  // null: the row lacks the field
    std::string hex;
  };
  // Numbers are converted to the field's type: 2.9999999 becomes 3 instead of being cut to 2, and
  // int64 2^32 + 7 keeps only its low 32 bits, 7. A value that cannot be converted gets the same
  // marker as an absent one. The integer marker b9ec7457 is 1467280569, the number the real marker
  // also uses, and text fields use length -1.
  const Case cases[] = {
      {"int as int", 0, [&](TObject* v) { ZOL_SetInt(L, v, -5); }, "fbffffff"},
      {"real in int field, nudged", 0, [&](TObject* v) { ZOL_SetReal(L, v, 2.9999999); }, "03000000"},
      {"negative real in int field", 0, [&](TObject* v) { ZOL_SetReal(L, v, -2.9999999); }, "fdffffff"},
      {"int64 in int field keeps low bits", 0, [&](TObject* v) { ZOL_SetInt64(L, v, (int64_t(1) << 32) + 7); },
       "07000000"},
      {"string in int field", 0, [&](TObject* v) { ZOL_SetString(L, v, "5"); }, "b9ec7457"},
      {"absent int", 0, nullptr, "b9ec7457"},
      {"int in real field", 1, [&](TObject* v) { ZOL_SetInt(L, v, 3); }, zoltest::RealToHex(3.0)},
      {"real rounded by digits", 1, [&](TObject* v) { ZOL_SetReal(L, v, 1.23456); }, zoltest::RealToHex(1.235)},
      {"absent real", 1, nullptr, zoltest::RealToHex(1467280569.0)},
      {"int in int64 field", 20, [&](TObject* v) { ZOL_SetInt(L, v, -1); }, "ffffffffffffffff"},
      {"real in int64 field", 20, [&](TObject* v) { ZOL_SetReal(L, v, 1e10 + 0.9999999); }, "01e40b5402000000"},
      {"absent int64", 20, nullptr, "b91870fbeb901764"},
      {"string", 2, [&](TObject* v) { ZOL_SetString(L, v, "ab"); }, "02000000 616200"},
      {"wide in string field", 2, [&](TObject* v) { ZOL_SetWString(L, v, u"ab"); }, "ffffffff"},
      {"wide", 24, [&](TObject* v) { ZOL_SetWString(L, v, u"a"); }, "01000000 61000000"},
      {"interned", 6, [&](TObject* v) { ZOL_SetStringIndex(L, v, "q"); }, "01000000 7100"},
      {"plain string in interned field", 6, [&](TObject* v) { ZOL_SetString(L, v, "q"); }, "ffffffff"},
      {"other field types write nothing", 10, [&](TObject* v) { ZOL_SetInt(L, v, 1); }, ""},
  };
  for (const Case& c : cases) {
    TObject row;
    Hash* h = ZOL_ForceTable(L, &row, 4);
    if (c.set) c.set(ZOL_HashSetSZString(L, h, "f"));
    std::vector<TFieldDescr> fields{TFieldDescr{c.field, "f", 1}};
    TStream s;
    // Writes the bare cells of one row, with no type byte and no field list, so the same
    // descriptors must be handed to the reader. The digit count 3 turns 1.23456 into 1.235.
    ZOL_Write1StrArrayToStream(L, &row, &s, fields, 3);
    EXPECT_EQ(zoltest::NormHex(c.hex), BytesToHex(s.data, s.size)) << c.what;
    // Reading the cell back: missing markers become nil.
    TObject back;
    ZOL_ForceTable(L, &back, 4);
    // Writing leaves the position at the end of the data, so it goes back to 0 before the same
    // stream is read.
    s.position = 0;
    ZOL_Read1StrArrayFromStream(L, &back, &s, fields);
    // The reader must use up exactly what the writer produced. For field type 10 that is nothing
    // at all, and a single byte of difference would shift every later cell of a packed table.
    EXPECT_EQ(s.size, s.position) << c.what;
    TObject* got = ZOL_HashGetSZString(L, back.value.h, "f");
    bool missing = zoltest::NormHex(c.hex) == "b9ec7457" || zoltest::NormHex(c.hex) == "ffffffff" ||
                   zoltest::NormHex(c.hex) == "b91870fbeb901764" || c.hex == zoltest::RealToHex(1467280569.0) ||
                   c.field == 10;
    EXPECT_EQ(missing, got->tag == ZOL_TNIL) << c.what;
    // Interned fields are left out of the tag comparison, so this loop does not settle which tag
    // such a cell has after reading.
    if (!missing && c.field != 6) {
      EXPECT_EQ(c.field, got->tag) << c.what;
    }
    ZOL_FreeObjectContent(L, &back);
    ZOL_FreeObjectContent(L, &row);
  }

  // Field types inferred over the rows: int and int64 give int64; any other type decides at once.
  TObject t;
  // Column "i" is an integer in row 0 and an int64 in row 1, and widens to int64. Column "s" is an
  // integer and then a string, and the string decides, which leaves row 0 with a value its column
  // cannot hold.
  Hash* h = ZOL_ForceTable(L, &t, 4);
  Hash* r0 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r0, "i"), 1);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r0, "s"), 1);
  Hash* r1 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 4);
  ZOL_SetInt64(L, ZOL_HashSetSZString(L, r1, "i"), int64_t(1) << 35);
  ZOL_SetString(L, ZOL_HashSetSZString(L, r1, "s"), "z");
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r1, "extra"), 0);  // not in the first row: not written
  EXPECT_EQ(ZOL_TINT64, ZOL_Get2ArrayFieldType(L, h, "i"));
  EXPECT_EQ(ZOL_TSTRING, ZOL_Get2ArrayFieldType(L, h, "s"));
  EXPECT_EQ(ZOL_TNIL, ZOL_Get2ArrayFieldType(L, h, "none"));
  // The one-row variant looks at the given row only, so "s" is an integer here although the whole
  // table makes it a string. A field found nowhere gives nil in both variants.
  EXPECT_EQ(ZOL_TINT, ZOL_Get1ArrayFieldType(L, r0, "s"));
  EXPECT_EQ(ZOL_TNIL, ZOL_Get1ArrayFieldType(L, r0, "none"));
  std::vector<unsigned char> bytes = Write(&t, 1, -1, 0);
  // Row 0 stores "i" as 8 bytes and its integer "s" as the missing marker ffffffff. Row 1 stores
  // 2^35, whose only set byte is the fifth (08), and then "z".
  EXPECT_EQ(zoltest::NormHex("85 02000000 02000000 14 01000000 6900 02 01000000 7300"
                             " 0100000000000000 ffffffff 0000000008000000 01000000 7a00"),
            BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  Hash* b0 = ZOL_GetHash(ZOL_HashGetInt(back.value.h, 0));
  ASSERT_NE(nullptr, b0);
  EXPECT_EQ(ZOL_TINT64, ZOL_HashGetSZString(L, b0, "i")->tag);
  // The integer 1 in "s" is lost on the way, because it did not fit the string column. The key
  // survives with a nil value, so the row still has two entries.
  EXPECT_EQ(ZOL_TNIL, ZOL_HashGetSZString(L, b0, "s")->tag);
  EXPECT_EQ(2, ZOL_HashRawGetN(b0));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &t);

  // An integer that equals the marker reads back as nil; a NaN real is never missing.
  ASSERT_EQ(1, Read(HexToBytes("85 01000000 02000000 00 01000000 6900 01 01000000 7200 b9ec7457 " +
                               zoltest::RealToHex(std::nan(""))),
                    &back));
  Hash* m0 = ZOL_GetHash(ZOL_HashGetInt(back.value.h, 0));
  EXPECT_EQ(ZOL_TNIL, ZOL_HashGetSZString(L, m0, "i")->tag);
  // The marker is recognised by comparing values, and a NaN is not equal to any number, so it
  // passes through as a real.
  EXPECT_EQ(ZOL_TREAL, ZOL_HashGetSZString(L, m0, "r")->tag);
  ZOL_FreeObjectContent(L, &back);

  // First row without string keys: only the row count 0.
  h = ZOL_ForceTable(L, &t, 4);
  // The row has only the integer key 0, and fields are taken from the string keys of the first
  // row, so there is nothing to describe. The stream ends after the count, with no field count
  // either.
  ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 4), 0), 1);
  EXPECT_EQ("8500000000", BytesToHex(Write(&t, 1, -1, 0)));
  ZOL_FreeObjectContent(L, &t);

  // Rows with no fields (a count of 0 is a count like any other): as many empty rows, and the
  // next value right after the field count; as a graph's data too.
  ASSERT_EQ(1, Read(HexToBytes("05 02000000 00 00000000 85 03000000 00000000 00 01000000 00 07000000"), &back));
  Hash* rows = ZOL_GetHash(ZOL_HashGetInt(back.value.h, 0));
  ASSERT_NE(nullptr, rows);
  // The packed table is the first of two values. Its three rows take no bytes after the field
  // count, so the 7 under key 1 is found only if the reader stops right there.
  EXPECT_EQ(3, ZOL_HashRawGetN(rows));
  for (int i = 0; i < 3; ++i) {
    Hash* row = ZOL_GetHash(ZOL_HashGetInt(rows, i));
    ASSERT_NE(nullptr, row) << i;
    EXPECT_EQ(0, ZOL_HashRawGetN(row)) << i;
  }
  EXPECT_EQ(7, ZOL_AsInt(ZOL_HashGetInt(back.value.h, 1)));
  ZOL_FreeObjectContent(L, &back);
  h = ZOL_ForceTable(L, &t, 4);
  std::vector<unsigned char> body = HexToBytes("03000000 00000000");
  TStream s;
  zol_stream::MakeView(s, body.data(), body.size());
  // Reads a body without its 85 byte into a table that already exists, the way a graph's second
  // table is stored. The two counts take 4 bytes each, so the position must end at 8.
  ZOL_StreamToPackedTable(L, &s, h);
  EXPECT_EQ(3, ZOL_HashRawGetN(h));
  EXPECT_EQ(8u, s.position);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamCompact, QuickArrayOneDimensional) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  for (int i = 0; i < 3; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h, i), i + 1);
  std::vector<unsigned char> bytes = Write(&t, 0, -1, 1);
  // After 90 come seven 4-byte header fields: rows, columns (0 for one dimension), row key type,
  // element type, type mode, block size and pool offset. The last two are counted from after the
  // type byte: 28 header bytes and 3 integers of 4 bytes make 40, or 28 in hex. With no strings
  // the pool is empty and both are equal.
  EXPECT_EQ(zoltest::NormHex("90 03000000 00000000 00000000 00000000 01000000 28000000 28000000"
                             " 01000000 02000000 03000000"),
            BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  EXPECT_EQ(BytesToHex(bytes), BytesToHex(Write(&back, 0, -1, 1)));
  ZOL_FreeObjectContent(L, &back);

  // Mixed types: type mode 0, strings in the pool.
  ZOL_SetReal(L, ZOL_HashSetInt(L, h, 1), 2.5);
  ZOL_SetString(L, ZOL_HashSetInt(L, h, 2), "x");
  bytes = Write(&t, 0, -1, 1);
  // In type mode 0 a tag precedes each element. They take 5, 9 and 9 bytes, so the pool starts at
  // 28 + 23 = 51 (33 in hex) and its single byte makes the block 52. The string is stored as a
  // pair of pool offset 0 and length 1, without a terminator.
  EXPECT_EQ(zoltest::NormHex("90 03000000 00000000 00000000 00000000 00000000 34000000 33000000"
                             " 00 01000000 01 " +
                             zoltest::RealToHex(2.5) + " 02 00000000 01000000 78"),
            BytesToHex(bytes));
  ZOL_FreeObjectContent(L, &t);

  // Keys 1 and 2 without 0: not eligible, a plain table.
  h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 2), 2);
  // Only the type byte is checked: 05 shows that the writer fell back to the plain table although
  // the quick form was asked for.
  EXPECT_EQ(0x05, Write(&t, 0, -1, 1)[0]);
  ZOL_FreeObjectContent(L, &t);

  // A record: string row keys in the pool.
  h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "k"), 7);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "mm"), 8);
  bytes = Write(&t, 0, -1, 1);
  // Row key type 2 means string keys, stored before the elements as offset and length pairs: (0,1)
  // for "k" and (1,2) for "mm". Two pairs and two integers put the pool at 28 + 16 + 8 = 52, and
  // its 3 bytes "kmm" make the block 55, or 37 in hex.
  EXPECT_EQ(zoltest::NormHex("90 02000000 00000000 02000000 00000000 01000000 37000000 34000000"
                             " 00000000 01000000 01000000 02000000 07000000 08000000 6b6d6d"),
            BytesToHex(bytes));
  ASSERT_EQ(1, Read(bytes, &back));
  EXPECT_EQ(8, ZOL_AsInt(ZOL_HashGetSZString(L, back.value.h, "mm")));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamCompact, QuickArrayTwoDimensional) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  Row(h, 0, 1, "x");
  Row(h, 1, 2, "y");
  std::vector<unsigned char> bytes = Write(&t, 0, -1, 1);
  // In two dimensions the fourth header field is the type of the column keys, and the fifth is the
  // number of column types, here 2. The names come once as pool pairs, then one type byte per
  // column, then untagged cells row by row. The pool "abxy" starts at 28 + 16 + 2 + 24 = 70 and
  // ends the block at 74.
  EXPECT_EQ(zoltest::NormHex("90 02000000 02000000 00000000 02000000 02000000 4a000000 46000000"
                             " 00000000 01000000 01000000 01000000"  // column names a, b
                             " 00 02"                                // column types
                             " 01000000 02000000 01000000 02000000 03000000 01000000"
                             " 61627879"),
            BytesToHex(bytes));
  TObject back;
  ASSERT_EQ(1, Read(bytes, &back));
  Hash* b1 = ZOL_GetHash(ZOL_HashGetInt(back.value.h, 1));
  ASSERT_NE(nullptr, b1);
  EXPECT_STREQ("y", ZOL_AsString(ZOL_HashGetSZString(L, b1, "b")));
  EXPECT_EQ(BytesToHex(bytes), BytesToHex(Write(&back, 0, -1, 1)));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &t);

  // Different key orders: one-dimensional, each record embedded in the pool.
  h = ZOL_ForceTable(L, &t, 4);
  Row(h, 0, 1, "x");
  // Builds the second record with "b" before "a". The same keys in another order do not count as
  // the same columns, so the two-dimensional form is not used.
  Hash* r = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 4);
  ZOL_SetString(L, ZOL_HashSetSZString(L, r, "b"), "y");
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r, "a"), 2);
  bytes = Write(&t, 0, -1, 1);
  ASSERT_GE(bytes.size(), 29u);
  // 42 hex digits cover the type byte and the first five header fields. Columns 0 and element type
  // 05 show a one-dimensional array of tables. The size and the pool offset are left out of the
  // comparison.
  EXPECT_EQ(zoltest::NormHex("90 02000000 00000000 00000000 05000000 01000000"), BytesToHex(bytes).substr(0, 42));
  ASSERT_EQ(1, Read(bytes, &back));
  Hash* e1 = ZOL_GetHash(ZOL_HashGetInt(back.value.h, 1));
  ASSERT_NE(nullptr, e1);
  // Since each record is stored whole, the second one keeps its own key order, with "b" first.
  EXPECT_STREQ("b", e1->strIndex[0]->key.value.ts->text);
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &t);

  // Cells of different types in a column: type mode 0.
  h = ZOL_ForceTable(L, &t, 4);
  Row(h, 0, 1, "x");
  // Column "a" is an integer in row 0 and a real in row 1. The keys and their order still agree,
  // so the form stays two-dimensional and only the type mode drops to 0, with a tag for each cell.
  Hash* r1 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 4);
  ZOL_SetReal(L, ZOL_HashSetSZString(L, r1, "a"), 0.5);
  ZOL_SetString(L, ZOL_HashSetSZString(L, r1, "b"), "z");
  bytes = Write(&t, 0, -1, 1);
  EXPECT_EQ(zoltest::NormHex("90 02000000 02000000 00000000 02000000 00000000"), BytesToHex(bytes).substr(0, 42));
  ASSERT_EQ(1, Read(bytes, &back));
  EXPECT_EQ(BytesToHex(bytes), BytesToHex(Write(&back, 0, -1, 1)));
  ZOL_FreeObjectContent(L, &back);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamCompact, NilColumnsTakeNoBytes) {
  // Nil cells have no bytes in the typed forms; what the writer makes of them must read back.
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  // Setting a key without giving it a value leaves an entry that exists and is nil. These 1000
  // rows therefore have a column "a" but no data.
  for (int i = 0; i < 1000; ++i) ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, h, i), 4), "a");
  TObject arr;
  Hash* a = ZOL_ForceTable(L, &arr, 4);
  for (int i = 0; i < 1000; ++i) ZOL_HashSetInt(L, a, i);
  for (TObject* v : {&t, &arr}) {
    for (int packed = 0; packed <= (v == &t ? 1 : 0); ++packed) {  // the array has no rows to pack
      std::vector<unsigned char> bytes = Write(v, packed, -1, 1);
      // 1000 rows or elements in fewer than 100 bytes show that nil cells add nothing to the size.
      // The reader must still accept such a block and give back all 1000 entries.
      EXPECT_LT(bytes.size(), 100u);
      TObject back;
      ASSERT_EQ(1, Read(bytes, &back)) << BytesToHex(bytes);
      EXPECT_EQ(1000, ZOL_HashRawGetN(back.value.h));
      ZOL_FreeObjectContent(L, &back);
    }
  }
  ZOL_FreeObjectContent(L, &arr);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamCompact, QuickBlockRejects) {
  TObject v;
  const char* bad[] = {
      // pool offset past the block end
      "90 01000000 00000000 00000000 00000000 00000000 25000000 30000000 02 00000000 01000000 78",
      // a string pair pointing past the block
      "90 01000000 00000000 00000000 02000000 01000000 24000000 24000000 00000000 05000000",
      // rows 0, negative columns
      "90 00000000 00000000 00000000 00000000 01000000 1c000000 1c000000",
      "90 01000000 ffffffff 00000000 00000000 01000000 1c000000 1c000000",
      // type mode 2 in one dimension
      "90 01000000 00000000 00000000 00000000 02000000 20000000 20000000 01000000",
      // block size beyond the input
      "90 01000000 00000000 00000000 00000000 01000000 ff000000 20000000 01000000",
      // two billion nil elements claimed by a 28-byte block
      "90 ffffff7f 00000000 00000000 0a000000 01000000 1c000000 1c000000",
      // a repeated row key in two dimensions
      "90 02000000 01000000 02000000 00000000 01000000 36000000 34000000"
      " 00000000 01000000 00000000 01000000 00 01000000 02000000 6b6b",
      // a short header
      "90 01000000 00000000",
  };
  // Each block must fail in the same way: return 0, a nil target and exactly one log line with the
  // general message. The log is cleared on each pass so that the count belongs to one input.
  for (const char* hex : bad) {
    logs.clear();
    EXPECT_EQ(0, Read(HexToBytes(hex), &v)) << hex;
    EXPECT_EQ(ZOL_TNIL, v.tag) << hex;
    ASSERT_EQ(1u, logs.size()) << hex;
    EXPECT_EQ("MemToObj Error: invalid buf", logs[0]);
  }
}

// Empty cells take no bytes in either compact form: the writer's own tables with a few nil
// columns beside a numeric one read back, while blocks that claim far more cells than their
// bytes could carry are refused.
TEST_F(StreamCompact, NilColumnsBesideNumbers) {
  const int rows = 50000, nils = 10;
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, rows);
  for (int r = 0; r < rows; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, r), nils + 1);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, row, "v"), r * 3);
    // Ten nil columns stand beside one integer, which gives 50000 x 11 = 550000 cells for about
    // 200000 bytes of numbers. A reader that demanded a byte per cell would refuse this valid
    // table.
    for (int c = 0; c < nils; ++c) ZOL_HashSetSZString(L, row, ("n" + std::to_string(c)).c_str());
  }
  for (int packed = 0; packed <= 1; ++packed) {
    // Exactly one of the two switches is on in each pass: the quick array first (90), then the
    // packed table (85).
    std::vector<unsigned char> bytes = Write(&t, packed, -1, 1 - packed);
    ASSERT_EQ(packed ? 0x85 : 0x90, bytes[0]);
    EXPECT_LT(bytes.size(), 5u * rows);  // fewer bytes than cells
    TObject back;
    ASSERT_EQ(1, Read(bytes, &back)) << "packed " << packed;
    ASSERT_EQ(rows, ZOL_HashRawGetN(back.value.h));
    // Samples the first two rows, the middle and the last one. Wrong handling of the empty columns
    // would shift the integers, so a late row would no longer hold r * 3.
    for (int r : {0, 1, rows / 2, rows - 1}) {
      Hash* row = ZOL_HashGetInt(back.value.h, r)->value.h;
      ASSERT_EQ(nils + 1, ZOL_HashRawGetN(row));
      EXPECT_EQ(r * 3, int32_t{ZOL_HashGetSZString(L, row, "v")->value.i});
      EXPECT_EQ(ZOL_TNIL, ZOL_HashGetSZString(L, row, "n9")->tag);
    }
    ZOL_FreeObjectContent(L, &back);
  }
  ZOL_FreeObjectContent(L, &t);

  // Appends a 32-bit number with its lowest byte first, as the stream stores it. The cast to
  // unsigned keeps the shifts well defined for negative numbers.
  auto le = [](std::vector<unsigned char>& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  // Beyond the floor of the read budget, cells are paid for by bytes. Quick array: 4096 rows of
  // 1000 nil columns from a block of 1028 bytes.
  std::vector<unsigned char> quick = {0x90};
  // Fills in the seven header fields: 4096 rows, 1000 columns with integer keys on both sides,
  // 1000 column types, and a block of 28 + 1000 bytes with no pool. It claims 4096000 cells.
  for (int32_t v : {4096, 1000, 0, 0, 1000, 1028, 1028}) le(quick, v);
  quick.insert(quick.end(), 1000, 0x0a);
  // Packed table: 20000 rows of one integer beside 600 fields that carry no cells.
  std::vector<unsigned char> packedBytes = {0x85};
  le(packedBytes, 20000);
  le(packedBytes, 601);
  for (int f = 0; f < 601; ++f) {
    packedBytes.push_back(f == 0 ? 0x00 : 0x0a);
    le(packedBytes, 2);
    // Two characters give each of the 601 fields a name of its own: f = 130 becomes "22", from 130
    // / 64 and 130 % 64. The stated length 2 leaves out the zero byte that follows.
    packedBytes.push_back(static_cast<unsigned char>('0' + f / 64));
    packedBytes.push_back(static_cast<unsigned char>('0' + f % 64));
    packedBytes.push_back(0);
  }
  // Only the integer field has data, 4 bytes for each row. About 85000 bytes in all thus claim
  // 20000 x 601, over 12 million cells, where the accepted table above had 550000 cells in about
  // 200000 bytes.
  for (int r = 0; r < 20000; ++r) le(packedBytes, r);
  for (auto* bytes : {&quick, &packedBytes}) {
    logs.clear();
    TObject v;
    EXPECT_EQ(0, Read(*bytes, &v));
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ("MemToObj Error: invalid buf", logs[0]);
  }
}

// ---------------------------------------------------------------- entry points

class StreamEntry : public StateTest {};

TEST_F(StreamEntry, RegistryLifecycle) {
  TObject v;
  ZOL_SetInt(L, &v, 7);
  TStream* s = ZOL_ObjToStrm(L, &v, 0, -1);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(5u, s->size);
  // After writing, the position stands at the end of the data: one type byte and four bytes of
  // integer.
  EXPECT_EQ(5u, s->position);
  EXPECT_EQ("0007000000", BytesToHex(s->data, s->size));
  EXPECT_EQ(1, ZOL_CheckStrm(s));
  // Starts with a size of 99, so the check below proves that the call overwrote it.
  TStreamInfo info{nullptr, 99};
  ZOL_StrmInfo(s, &info);
  EXPECT_EQ(s->data, info.data);
  EXPECT_EQ(5u, info.size);
  TStreamInfoEx ex{nullptr, 0};
  EXPECT_EQ(s->data, ZOL_StrmInfoEx(s, &ex));
  EXPECT_EQ(5u, ex.size);

  // Decoding a registered stream starts at offset 0 whatever its position.
  TObject back;
  EXPECT_EQ(1, ZOL_StrmToObj(L, &back, s));
  EXPECT_EQ(7, int32_t{back.value.i});
  // Decoding leaves the stream's own position where it was, so the same stream can be decoded
  // again.
  EXPECT_EQ(5u, s->position);

  ZOL_DelStrm(s);
  EXPECT_EQ(0, ZOL_CheckStrm(s));
  ZOL_DelStrm(s);  // harmless
  // Once deleted, the pointer is only a handle that is no longer known. Decoding returns 0, and
  // the info calls report null data instead of the old buffer.
  EXPECT_EQ(0, ZOL_StrmToObj(L, &back, s));
  ZOL_StrmInfo(s, &info);
  EXPECT_EQ(nullptr, info.data);
  EXPECT_EQ(0u, info.size);
  EXPECT_EQ(nullptr, ZOL_StrmInfoEx(s, &ex));

  TStream own;  // never handed out: deleting it is ignored
  ZOL_DelStrm(&own);
  EXPECT_EQ(0, ZOL_CheckStrm(&own));
  EXPECT_EQ(0, ZOL_CheckStrm(nullptr));

  TStreamInfo* ni = ZOL_NewStreamInfo();
  ni->data = &own;
  ni->size = 3;
  uint32_t sz = 0;
  EXPECT_EQ(&own, ZOL_GetStreamInfo(ni, &sz));
  EXPECT_EQ(3u, sz);
  // The caller owns the info record and releases it with ZOL_Free. Its data pointer refers to a
  // local stream here and is not released with it.
  ZOL_Free(ni);
  TStreamInfoEx* nx = ZOL_NewStreamInfoEx();
  nx->data = nullptr;
  // 2^40 does not fit in 32 bits, so this shows that the extended record carries the size in 64
  // bits all the way through.
  nx->size = uint64_t(1) << 40;
  uint64_t sz64 = 0;
  EXPECT_EQ(nullptr, ZOL_GetStreamInfoEx(nx, &sz64));
  EXPECT_EQ(uint64_t(1) << 40, sz64);
  ZOL_Free(nx);
}

TEST_F(StreamEntry, SizeLimit) {
  EXPECT_EQ(int64_t(1) << 30, ZOL_GetMaxStreamSize());
  ZOL_SetMaxStreamSize(10);
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  for (int i = 0; i < 10; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h, i), i);
  // The first value starts at offset 10, after type, count and a 5-byte key, and 10 is not beyond
  // the limit. The second starts at 20, which is, so writing stops there and 20 is logged. The
  // output can thus pass the limit by a little before it is noticed.
  EXPECT_EQ(nullptr, ZOL_ObjToStrm(L, &t, 0, -1));
  ASSERT_EQ(1u, logs.size());
  // Stops at the start of the first value beyond the limit: type, count, a pair and a key.
  EXPECT_EQ("Error:ObjToStrm size too large:20", logs[0]);
  // True means over the limit: 11 exceeds 10, while a size equal to the limit is still allowed.
  EXPECT_TRUE(ZOL_CheckMaxStreamSize(11));
  EXPECT_FALSE(ZOL_CheckMaxStreamSize(10));

  // A fixed array's element bytes are checked before they are written.
  uint64_t sizes[1] = {100};
  TObject fm;
  ZOL_CreateFixedMatrixObj(L, &fm, 1, sizes, ZOL_FM_INT32);
  ZOL_SetMaxStreamSize(300);
  logs.clear();
  // The logged 17 is the header alone: type byte, element type, dimension count and one 8-byte
  // size. The 400 element bytes would bring the total to 417, beyond 300, so none of them are
  // written.
  EXPECT_EQ(nullptr, ZOL_ObjToStrm(L, &fm, 0, -1));
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("Error:ObjToStrm size too large:17", logs[0]);
  // The limit is set without a state argument, so it would outlast this test. Putting back the
  // default of 2^30 keeps it from affecting others and lets the full write of 17 + 400 bytes
  // succeed.
  ZOL_SetMaxStreamSize(int64_t(1) << 30);
  EXPECT_EQ(417u, Write(&fm, 0, -1, 0).size());
  ZOL_FreeObjectContent(L, &fm);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamEntry, MemToObjResults) {
  TObject v;
  // Gives the target a string to hold, so that the failed call has something to release before it
  // leaves nil.
  ZOL_SetString(L, &v, "old content is released");
  std::vector<unsigned char> shortTable = HexToBytes("05 01 00");
  // The table type calls for a 4-byte count, but only 2 bytes are left, so the read must stop at
  // the end of the buffer.
  EXPECT_EQ(0, ZOL_MemToObj(L, &v, shortTable.data(), 3));
  EXPECT_EQ(ZOL_TNIL, v.tag);
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("MemToObj Error: invalid buf", logs[0]);

  unsigned char nil = 0x0a;
  // A stored nil also leaves v nil, so only the return value 1 tells this success from a failure.
  EXPECT_EQ(1, ZOL_MemToObj(L, &v, &nil, 1));
  EXPECT_EQ(ZOL_TNIL, v.tag);
  // A negative size, an empty buffer and a null buffer with a size of 100 must all return 0
  // without reading any data.
  EXPECT_EQ(0, ZOL_MemToObj(L, &v, &nil, -1));
  EXPECT_EQ(0, ZOL_MemToObj(L, &v, nullptr, 0));
  EXPECT_EQ(0, ZOL_MemToObjS(L, &v, nullptr, 100));
}
}  // namespace
