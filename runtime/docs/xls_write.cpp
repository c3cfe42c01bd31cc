#include "runtime/docs/xls_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/docs/ole2.h"
#include "runtime/text/gb18030_forms.h"
#include "runtime/text/zolv2g.h"

namespace zol::docs {
namespace {

constexpr size_t kMaxRecord = 8224;
constexpr uint16_t kCellXf = 15;

class Biff {
 public:
  void u8(uint8_t v) { body_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v & 0xFF));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void f64(double d) {
    char b[8];
    std::memcpy(b, &d, 8);
    body_.append(b, 8);
  }
  size_t bodySize() const { return body_.size(); }
  // Ends the record being built under its id.
  void record(uint16_t id) {
    out_.push_back(static_cast<char>(id & 0xFF));
    out_.push_back(static_cast<char>(id >> 8));
    out_.push_back(static_cast<char>(body_.size() & 0xFF));
    out_.push_back(static_cast<char>(body_.size() >> 8));
    out_ += body_;
    body_.clear();
  }
  size_t size() const { return out_.size(); }
  std::string& out() { return out_; }

 private:
  std::string body_;
  std::string out_;
};

// An XLUnicodeString body: 16-bit count, option byte, characters (8-bit when
// every unit fits in one byte).
bool IsNarrow(const std::u16string& s) {
  for (char16_t c : s)
    if (c > 0xFF) return false;
  return true;
}

std::u16string ToUtf16(const std::string& gbk) {
  bool ascii = true;
  for (unsigned char c : gbk)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::u16string(gbk.begin(), gbk.end());
  return zolv2g::NarrowToU16(gbk.data(), gbk.size());
}

// A ShortXLUnicodeString: 8-bit count, option byte, characters in the width
// the option byte states.
void ShortString(Biff& b, const std::u16string& s) {
  bool narrow = IsNarrow(s);
  b.u8(static_cast<uint8_t>(s.size()));
  b.u8(narrow ? 0 : 1);
  for (char16_t c : s) {
    if (narrow)
      b.u8(static_cast<uint8_t>(c));
    else
      b.u16(c);
  }
}

void Bof(Biff& b, uint16_t kind) {
  b.u16(0x0600);
  b.u16(kind);
  b.u16(0x0DBB);
  b.u16(0x07CC);
  b.u32(0);
  b.u32(0x00000006);
  b.record(0x0809);
}

// RK form of a number when it is exact: a 30-bit integer, or a double whose
// low 34 bits are zero.
bool ToRk(double d, uint32_t& rk) {
  if (d >= -536870912.0 && d <= 536870911.0 && d == std::floor(d) && !(d == 0.0 && std::signbit(d))) {
    rk = (static_cast<uint32_t>(static_cast<int32_t>(d)) << 2) | 2u;
    return true;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  if ((bits & 0x3FFFFFFFFull) != 0) return false;
  rk = static_cast<uint32_t>(bits >> 32);
  return true;
}

// Units of the character at s[i]: 2 for a surrogate pair, else 1.
size_t CharUnits(const std::u16string& s, size_t i) {
  return i + 1 < s.size() && s[i] >= 0xD800 && s[i] <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF ? 2 : 1;
}

// The shared string table, split into CONTINUE records at 8,224 bytes; a
// string's characters may run on into the next record behind a new option
// byte, its head never does, nor half a surrogate pair (readers decode each
// record's piece on its own).
void WriteSst(Biff& b, const std::vector<std::u16string>& strings, uint32_t uses) {
  b.u32(uses);
  b.u32(static_cast<uint32_t>(strings.size()));
  uint16_t id = 0x00FC;
  for (const std::u16string& s : strings) {
    bool narrow = IsNarrow(s);
    size_t unit = narrow ? 1 : 2;
    if (b.bodySize() + 3 + unit * CharUnits(s, 0) > kMaxRecord) {
      b.record(id);
      id = 0x003C;
    }
    b.u16(static_cast<uint16_t>(s.size()));
    b.u8(narrow ? 0 : 1);
    for (size_t i = 0; i < s.size();) {
      size_t units = CharUnits(s, i);
      if (b.bodySize() + unit * units > kMaxRecord) {
        b.record(id);
        id = 0x003C;
        b.u8(narrow ? 0 : 1);
      }
      for (size_t end = i + units; i < end; ++i) {
        if (narrow)
          b.u8(static_cast<uint8_t>(s[i]));
        else
          b.u16(s[i]);
      }
    }
  }
  b.record(id);
}

}  // namespace

bool WriteXls(const SheetGrid& grid, std::string& out, std::string& message) {
  out.clear();
  if (grid.rows > 65536 || grid.cols > 256) {
    message = "grid beyond the sheet";
    return false;
  }
  // Shared strings in order of first use.
  std::vector<int64_t> sstOf(grid.texts.size(), -1);
  std::unordered_map<std::string_view, uint32_t> seen;
  std::vector<std::u16string> strings;
  uint32_t uses = 0;
  for (const cellItem& c : grid.cells) {
    if (!IsTextKind(c.type)) continue;
    ++uses;
    if (sstOf[c.text] >= 0) continue;
    const std::string& gbk = grid.texts[c.text];
    auto it = seen.find(gbk);
    if (it != seen.end()) {
      sstOf[c.text] = it->second;
      continue;
    }
    std::u16string u = ToUtf16(gbk);
    if (u.size() > 32767) {
      message = "text longer than a cell holds";
      return false;
    }
    uint32_t id = static_cast<uint32_t>(strings.size());
    seen.emplace(gbk, id);
    sstOf[c.text] = id;
    strings.push_back(std::move(u));
  }

  Biff b;
  Bof(b, 0x0005);
  b.u16(1200);
  b.record(0x0042);  // CODEPAGE: UTF-16
  b.u16(0);
  b.u16(0);
  b.u16(0x3000);
  b.u16(0x2000);
  b.u16(0x0038);
  b.u16(0);
  b.u16(0);
  b.u16(1);
  b.u16(0x0258);
  b.record(0x003D);              // WINDOW1
  for (int i = 0; i < 5; ++i) {  // FONT: Arial 10pt
    b.u16(200);
    b.u16(0);
    b.u16(0x7FFF);
    b.u16(400);
    b.u16(0);
    b.u8(0);
    b.u8(0);
    b.u8(0);
    b.u8(0);
    ShortString(b, u"Arial");
    b.record(0x0031);
  }
  for (int i = 0; i < 16; ++i) {  // XF: 15 style records, then the cell record
    b.u16(0);                     // font
    b.u16(0);                     // number format: General
    b.u16(i < 15 ? 0xFFF5 : 0x0001);
    b.u16(0x0020);               // bottom aligned, no rotation
    b.u16(i < 15 ? 0xF400 : 0);  // style records: every attribute group their own
    b.u32(0);                    // borders
    b.u32(0);                    // border colours
    b.u16(0x20C0);               // fill colours
    b.record(0x00E0);
  }
  b.u16(0x8000);
  b.u8(0);
  b.u8(0xFF);
  b.record(0x0293);  // STYLE: Normal
  size_t sheetPosAt = b.size() + 4;
  b.u32(0);  // patched below
  b.u8(0);
  b.u8(0);
  ShortString(b, u"sheet1");
  b.record(0x0085);  // BOUNDSHEET
  WriteSst(b, strings, uses);
  b.record(0x000A);  // EOF

  uint32_t sheetPos = static_cast<uint32_t>(b.size());
  std::string& o = b.out();
  for (int i = 0; i < 4; ++i) o[sheetPosAt + i] = static_cast<char>((sheetPos >> (8 * i)) & 0xFF);
  // The worksheet: BOF, DIMENSIONS, the cells row by row, WINDOW2, EOF.
  Bof(b, 0x0010);
  // DIMENSIONS bounds the cells written (all zero when there are none), not
  // the grid: empty cells write nothing.
  uint64_t rowMic = grid.rows, rowMac = 0, colMic = grid.cols, colMac = 0;
  for (uint64_t r = 0; r < grid.rows; ++r)
    for (uint64_t c = 0; c < grid.cols; ++c) {
      const cellItem& cell = grid.at(r, c);
      if (!IsTextKind(cell.type) && cell.type != kCellNumber) continue;
      rowMic = std::min(rowMic, r);
      rowMac = std::max(rowMac, r + 1);
      colMic = std::min(colMic, c);
      colMac = std::max(colMac, c + 1);
    }
  if (rowMac == 0) rowMic = colMic = 0;
  b.u32(static_cast<uint32_t>(rowMic));
  b.u32(static_cast<uint32_t>(rowMac));
  b.u16(static_cast<uint16_t>(colMic));
  b.u16(static_cast<uint16_t>(colMac));
  b.u16(0);
  b.record(0x0200);  // DIMENSIONS
  for (uint64_t r = 0; r < grid.rows; ++r) {
    for (uint64_t c = 0; c < grid.cols; ++c) {
      const cellItem& cell = grid.at(r, c);
      if (IsTextKind(cell.type)) {
        b.u16(static_cast<uint16_t>(r));
        b.u16(static_cast<uint16_t>(c));
        b.u16(kCellXf);
        b.u32(static_cast<uint32_t>(sstOf[cell.text]));
        b.record(0x00FD);  // LABELSST
      } else if (cell.type == kCellNumber) {
        b.u16(static_cast<uint16_t>(r));
        b.u16(static_cast<uint16_t>(c));
        b.u16(kCellXf);
        uint32_t rk;
        if (ToRk(cell.number, rk)) {
          b.u32(rk);
          b.record(0x027E);  // RK
        } else {
          b.f64(cell.number);
          b.record(0x0203);  // NUMBER
        }
      }
    }
  }
  b.u16(0x06B6);  // grid, headers, zeros, default header colour, outline, selected, paged
  b.u16(0);       // top row
  b.u16(0);       // left column
  b.u16(64);      // header colour: automatic
  b.u16(0);
  b.u16(0);  // page break preview zoom: default
  b.u16(0);  // normal zoom: default
  b.u32(0);
  b.record(0x023E);  // WINDOW2
  b.record(0x000A);  // EOF
  out = WriteCompoundFile({{u"Workbook", std::move(b.out())}});
  return true;
}

}  // namespace zol::docs
