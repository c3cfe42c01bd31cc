// Native packing: bytes against tools/gen_asbuf_fixture.py
// (data/asbuf_cases.txt, laid out with Python's struct), text pointers equal
// to the cells' texts, matrices like tables of rows, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/asbuf.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/value_fixture.h"
#include "support/test_data.h"

namespace {

using zoltest::RawValue;
using zoltest::ValueTest;

using zoltest::DataPath;

// Takes two digits at a time, so "4a4b" gives "JK" and an empty text gives an empty string. A
// single digit left at the end is dropped, and a pair that does not start with a hex digit makes
// std::stoi throw.
std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Build turns one token of the data file into a cell, and Ptr gives the bytes expected where the
// packer stores a text's address.
class AsBuf : public ValueTest {
 protected:
  // A token is a kind letter, a colon and the payload, as in "i:7". The token "n" writes nothing,
  // so the slot keeps what it held; it must return before substr(2), which would throw on a
  // one-character token.
  void Build(TObject* slot, const std::string& e) {
    if (e == "n") return;
    std::string rest = e.substr(2);
    switch (e[0]) {
      case 'i':
        return ZOL_SetInt(L, slot, static_cast<int32_t>(std::stoll(rest)));
      case 'I':
        return ZOL_SetInt64(L, slot, std::stoll(rest));
      case 'r':
        return ZOL_SetReal(L, slot, std::strtod(rest.c_str(), nullptr));
      case 's': {
        std::string s = Unhex(rest);
        // The length goes along with the data, so a zero byte inside the text does not cut it
        // short.
        ZOL_SetStringEx(L, slot, s.data(), s.size());
        return;
      }
    }
    // Each known letter returns from the switch, so only an unknown one gets here. FAIL leaves
    // Build but not the test that called it.
    FAIL() << e;
  }
  // Copies the pointer itself, not the text it points to, and so needs 8-byte pointers.
  static std::string Ptr(const char* p) { return std::string(reinterpret_cast<const char*>(&p), 8); }
};

// Reads the file as a small script: "case" sets format and alignment, the next lines build the
// value, "bytes" or "refused" states the outcome, "counts" packs and compares, and "end" frees the
// value. The variables declared before the loop carry this state from line to line.
TEST_F(AsBuf, LayoutLikePythonStruct) {
  std::ifstream in(DataPath("asbuf_cases.txt"));
  ASSERT_TRUE(in) << DataPath("asbuf_cases.txt");
  std::string line, format;
  int align = 0, cases = 0;
  TObject value;
  std::vector<std::string> names;
  int rowNo = 0;
  std::string want;
  bool refused = false;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string op;
    ss >> op;
    SCOPED_TRACE(format + " align " + std::to_string(align));
    if (op == "case") {
      ss >> format >> align;
      // Row numbers and the refusal mark start afresh with each case; the expected bytes are
      // cleared on the "bytes" line instead.
      refused = false;
      rowNo = 0;
    } else if (op == "scalar") {
      std::string v;
      ss >> v;
      Build(&value, v);
    } else if (op == "list") {
      int n;
      ss >> n;
      Hash* h = ZOL_ForceTable(L, &value, 0);
      // If the packer took this entry for an element, the bytes or the counts compared below would
      // differ.
      ZOL_SetString(L, ZOL_HashSetSZString(L, h, "skipped"), "string keys are not elements");
      for (int j = 0; j < n; ++j) {
        std::string v;
        ss >> v;
        Build(ZOL_HashSetInt(L, h, j), v);
      }
    } else if (op == "rows") {
      int n, k;
      ss >> n >> k;
      // The "row" lines that follow give their values in the order of these names, and the C of a
      // p:R:C token is an index into them.
      names.assign(static_cast<size_t>(k), "");
      for (auto& s : names) ss >> s;
      ZOL_ForceTable(L, &value, 0);
    } else if (op == "row") {
      Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, value.value.h, rowNo++), 0);
      for (auto& name : names) {
        std::string v;
        ss >> v;
        // For "n" the key is not even created, so the row lacks that column.
        if (v != "n") Build(ZOL_HashSetSZString(L, row, name.c_str()), v);
      }
    } else if (op == "bytes") {
      want.clear();
      std::string t;
      while (ss >> t) {
        if (t.rfind("p:", 0) != 0) {
          want += Unhex(t);
          continue;
        }
        // p:I or p:R:C: the text of that cell.
        std::string rest = t.substr(2);
        // Addresses are known only at run time, so the file names a cell instead. A scalar is its
        // own cell, whatever index the token gives.
        TObject* cell = &value;
        size_t colon = rest.find(':');
        if (value.tag == ZOL_THASH && colon == std::string::npos) {
          cell = ZOL_HashGetInt(value.value.h, std::stoi(rest));
        } else if (colon != std::string::npos) {
          TObject* row = ZOL_HashGetInt(value.value.h, std::stoi(rest.substr(0, colon)));
          cell = ZOL_HashGetSZString(L, row->value.h,
                                     names[static_cast<size_t>(std::stoi(rest.substr(colon + 1)))].c_str());
        }
        ASSERT_NE(ZOL_AsString(cell), nullptr) << t;
        // The address is taken now and compared on the "counts" line, so the cell must not be
        // rewritten in between.
        want += Ptr(ZOL_AsString(cell));
      }
    } else if (op == "refused") {
      refused = true;
    } else if (op == "counts") {
      int c0, c1, rb;
      ss >> c0 >> c1 >> rb;
      int counts[2] = {-1, -1}, rowBytes = -1;
      TStream out;
      int r = ZOL_AsBufEx(L, &value, format.c_str(), align, out, counts, &rowBytes);
      ASSERT_EQ(r, 1);
      std::string got(reinterpret_cast<const char*>(out.data), out.size);
      EXPECT_EQ(got, want);
      EXPECT_EQ(counts[0], c0);
      EXPECT_EQ(counts[1], c1);
      EXPECT_EQ(rowBytes, rb);
      // The buffer form hands out the same bytes (null when there are none).
      void* buf = ZOL_AsBuf(L, &value, format.c_str(), align, counts, &rowBytes);
      if (want.empty()) {
        EXPECT_EQ(buf, nullptr);
      } else {
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(buf), want.size()), want);
      }
      // The caller owns the buffer and gives it back with ZOL_Free, also when it is null.
      ZOL_Free(buf);
    } else if (op == "end") {
      if (refused) {
        int counts[2];
        int rowBytes;
        // Checked at the end of the case, when the value is complete.
        EXPECT_EQ(ZOL_AsBuf(L, &value, format.c_str(), align, counts, &rowBytes), nullptr);
      }
      ZOL_FreeObjectContent(L, &value);
      ++cases;
    }
  }
  // Without this, a file with no complete case would pass.
  EXPECT_GT(cases, 0);
}

TEST_F(AsBuf, PartEdgeCasesAndRefusals) {
  TObject seven = RawValue(ZOL_TINT, 7);
  int counts[2] = {-1, -1}, rowBytes = -1;
  TStream out;
  // At alignment 8 the 4-byte integer fills 8 bytes, the rest zero; at alignment 4 it takes just
  // 4.
  ASSERT_EQ(ZOL_AsBufEx(L, &seven, "i", 8, out, counts, &rowBytes), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), std::string("\x07\0\0\0\0\0\0\0", 8));
  out.Clear();
  ASSERT_EQ(ZOL_AsBufEx(L, &seven, "i", 4, out, counts, &rowBytes), 1);
  EXPECT_EQ(out.size, 4u);
  // Refusals: alignment 3, a null format, an unknown character, arrays without counts.
  EXPECT_EQ(ZOL_AsBufEx(L, &seven, "i", 3, out, counts, &rowBytes), 0);
  EXPECT_EQ(ZOL_AsBufEx(L, &seven, nullptr, 4, out, counts, &rowBytes), 0);
  EXPECT_EQ(ZOL_AsBufEx(L, &seven, "x", 4, out, counts, &rowBytes), 0);
  EXPECT_EQ(ZOL_AsBufEx(L, &seven, "1i", 4, out, nullptr, &rowBytes), 0);
  EXPECT_EQ(ZOL_AsBufEx(L, &seven, "2i", 4, out, counts, nullptr), 0);

  TObject list;
  Hash* h = ZOL_ForceTable(L, &list, 0);
  for (int i = 0; i < 3; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h, i), i + 1);
  out.Clear();
  // The dot lets the last element format serve the remaining elements, so all 3 are packed into 12
  // bytes. Without it, "1i" packs one element and the count is 1.
  ASSERT_EQ(ZOL_AsBufEx(L, &list, "1i.", 4, out, counts, &rowBytes), 1);
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12));
  ASSERT_EQ(ZOL_AsBufEx(L, &list, "1i", 4, out, counts, &rowBytes), 1);
  EXPECT_EQ(counts[0], 1);
  // A dot with no format before it has nothing to repeat: refused for a list with elements,
  // accepted with count 0 for an empty one.
  EXPECT_EQ(ZOL_AsBufEx(L, &list, "1.", 4, out, counts, &rowBytes), 0);
  TObject empty;
  ZOL_ForceTable(L, &empty, 0);
  counts[0] = -1;
  EXPECT_EQ(ZOL_AsBufEx(L, &empty, "1.", 4, out, counts, &rowBytes), 1);
  EXPECT_EQ(counts[0], 0);
  // A nested array: each element a list of two int64.
  TObject nested;
  Hash* nh = ZOL_ForceTable(L, &nested, 0);
  for (int r = 0; r < 2; ++r) {
    Hash* inner = ZOL_ForceTable(L, ZOL_HashSetInt(L, nh, r), 0);
    // The inner lists hold 0, 1 and 10, 11. The last two never reach the output, because element 1
    // is not packed as a list.
    ZOL_SetInt64(L, ZOL_HashSetInt(L, inner, 0), r * 10);
    ZOL_SetInt64(L, ZOL_HashSetInt(L, inner, 1), r * 10 + 1);
  }
  out.Clear();
  ASSERT_EQ(ZOL_AsBufEx(L, &nested, "11I.", 8, out, counts, &rowBytes), 1);
  // Element 0 uses "1I." (its own elements all int64); element 1 uses "I" -> the table as int64 0.
  ASSERT_EQ(out.size, 24u);
  int64_t words[3];
  memcpy(words, out.data, 24);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 1);
  EXPECT_EQ(words[2], 0);

  // Two rows of {"a": 1, "b": 2.5} as "2iF" with alignment 8: two 16-byte records.
  TObject rows;
  Hash* rh = ZOL_ForceTable(L, &rows, 0);
  for (int r = 0; r < 2; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, rh, r), 0);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, row, "a"), 1);
    ZOL_SetReal(L, ZOL_HashSetSZString(L, row, "b"), 2.5);
  }
  out.Clear();
  // Each record has two fields in 16 bytes, so two rows make 32; counts holds the rows first, then
  // the fields.
  ASSERT_EQ(ZOL_AsBufEx(L, &rows, "2iF", 8, out, counts, &rowBytes), 1);
  EXPECT_EQ(out.size, 32u);
  EXPECT_EQ(rowBytes, 16);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 2);
  // The same data as a matrix packs to the same bytes.
  TObject headers;
  Hash* hh = ZOL_ForceTable(L, &headers, 0);
  ZOL_SetString(L, ZOL_HashSetInt(L, hh, 0), "a");
  ZOL_SetString(L, ZOL_HashSetInt(L, hh, 1), "b");
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 2, 2, hh), 1);
  for (int r = 0; r < 2; ++r) {
    ZOL_SetInt(L, ZOL_Matrix_Get2(L, &m, r, 0), 1);
    ZOL_SetReal(L, ZOL_Matrix_Get2(L, &m, r, 1), 2.5);
  }
  TStream out2;
  int counts2[2] = {0, 0}, rowBytes2 = 0;
  ASSERT_EQ(ZOL_AsBufEx(L, &m, "2iF", 8, out2, counts2, &rowBytes2), 1);
  // Must stop the test on a mismatch, since memcmp below reads out.size bytes from both streams.
  ASSERT_EQ(out2.size, out.size);
  EXPECT_EQ(memcmp(out2.data, out.data, out.size), 0);
  EXPECT_EQ(rowBytes2, 16);
  EXPECT_EQ(counts2[0], 2);
  EXPECT_EQ(counts2[1], 2);
  for (TObject* o : {&list, &empty, &nested, &rows, &headers, &m}) ZOL_FreeObjectContent(L, o);
}

}  // namespace
