#pragma once
// xls workbooks: the BIFF8 (and BIFF5) workbook stream of a compound file,
// its sheet list and one worksheet read into a cell grid.
//
// NUMBER, RK and MULRK cells are numbers; BLANK, MULBLANK and unfilled
// positions are empty; LABEL, LABELSST and RSTRING are text; BOOLERR gives a
// Boolean, or "" for an error; FORMULA gives its cached number, the text of
// its STRING record, a Boolean or "". Texts go UTF-16 (BIFF5: 8-bit in the
// book's code page, a byte without a character there dropped alone, with one
// log line a book) to GBK once. The grid holds the first row and the rows that
// hold values, the empty rows between counted (SheetGrid::gapBefore), each row
// up to its own last value (SheetGrid::rowStart): BLANK and MULBLANK records,
// however far, size nothing. The dates of a 1904-system book (known by their cells'
// number formats) are moved to the runtime's count.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/docs/number_format_kind.h"
#include "runtime/docs/sheet_grid.h"

struct ZOL_State;

namespace zol::docs {

class XlsBook {
 public:
  // False for anything that is not a readable BIFF5/BIFF8 workbook, and for
  // an encrypted one.
  bool open(const void* data, size_t size, const ReadLimits& limits);
  const std::string& error() const { return error_; }

  size_t sheetCount() const { return sheets_.size(); }
  const std::u16string& sheetName(size_t i) const { return sheets_[i].name; }
  // The first sheet whose name is the narrow text's characters (its GB18030 four-byte forms
  // included), compared as UTF-16: a name never matches through characters GBK lacks.
  // sheetCount() when none is.
  size_t sheetNamed(const char* narrow) const;
  size_t activeSheet() const { return active_ < sheets_.size() ? active_ : 0; }

  bool readSheet(ZOL_State* L, size_t index, SheetGrid& grid, std::string& message) const;

 private:
  struct Sheet {
    uint32_t offset;
    std::u16string name;
  };
  bool readGlobals();
  std::string text8(const char* p, size_t n) const;  // BIFF5 bytes in the book's code page
  std::u16string text8U16(const char* p, size_t n) const;

  // A number of a cell of that format (XF index).
  double number(double v, uint16_t xf) const {
    return ImportedNumber(v, xf < xfKinds_.size() ? xfKinds_[xf] : SerialKind::kNumber, date1904_);
  }

  std::string stream_;
  bool biff8_ = true;
  bool date1904_ = false;
  std::vector<SerialKind> xfKinds_;  // of each XF record, in order
  uint16_t codePage_ = 1252;
  size_t active_ = 0;
  std::vector<Sheet> sheets_;
  std::vector<std::string> sst_;  // GBK
  ReadLimits limits_{};
  std::string error_;
  mutable std::atomic<bool> lossLogged_{false};  // a text of the book lost bytes
};

}  // namespace zol::docs
