#pragma once
// The editable workbook behind the workbook and worksheet script classes:
// sheets of cells with formulas, comments, links, merges, sizes and panes,
// and the style tables their cells point into. Texts are UTF-8 throughout;
// the script classes convert at their boundary.
//
// What the model does not hold (charts, images, macros, conditional formats,
// printing setup) is dropped when a package is loaded and not written back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zol::docs {

class ImportBudget;

// The package's names of the enumerations below, indexed by their codes.
extern const char* const kUnderlineNames[5];
extern const char* const kVertAlignNames[3];
extern const char* const kPatternNames[19];
extern const char* const kBorderStyleNames[14];
extern const char* const kHorizontalNames[8];
extern const char* const kVerticalNames[5];

// Cell types, numbered as the script classes see them.
enum XCellType : uint8_t {
  xcEmpty = 0,
  xcBool = 1,
  xcDate = 2,  // number holds the runtime's date double
  xcError = 3,
  xcInlineString = 4,
  xcNumber = 5,
  xcSharedString = 6,
  xcFormulaString = 7,
};

struct XCell {
  uint8_t type = xcEmpty;
  bool formatted = false;  // given a format of its own, even an all-default one
  uint32_t xf = 0;         // index into Styles::xfs; 0 the default format
  double number = 0.0;
  std::string text;     // text value, or the error text
  std::string formula;  // without a leading '='; empty for none
};

// A colour as the file gives it; only kRgb colours are readable as integers.
struct XColor {
  enum Kind : uint8_t { kNone, kRgb, kTheme, kIndexed, kAuto } kind = kNone;
  uint32_t value = 0;  // ARGB for kRgb, the index for kTheme and kIndexed
  double tint = 0.0;
  bool operator==(const XColor& o) const { return kind == o.kind && value == o.value && tint == o.tint; }
};

struct XFont {
  std::string name;     // empty: none
  double size = 0.0;    // 0: none
  int32_t family = -1;  // -1: none
  std::string scheme;
  XColor color;
  bool bold = false, italic = false, strike = false, outline = false, shadow = false;
  uint8_t underline = 0;  // 0 none, 1 single, 2 double, 3 single accounting, 4 double accounting
  uint8_t vertAlign = 0;  // 0 baseline, 1 subscript, 2 superscript
};

struct XGradientStop {
  double position = 0.0;
  XColor color;
};
struct XFill {
  uint8_t kind = 0;     // 0 pattern, 1 gradient
  uint8_t pattern = 0;  // pattern type, 0 none .. 18 gray0625
  XColor fg, bg;
  bool path = false;  // gradient: path instead of linear
  double degree = 0.0, left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
  std::vector<XGradientStop> stops;
};

struct XBorderSide {
  bool present = false;
  uint8_t style = 0;  // 0 none .. 13 slant dash-dot
  XColor color;
};
// Sides: 0 left, 1 right, 2 top, 3 bottom, 4 diagonal.
struct XBorder {
  XBorderSide sides[5];
  bool diagonalUp = false, diagonalDown = false;
};

struct XAlignment {
  int8_t horizontal = -1;  // -1 none, else 0 general .. 7 distributed
  int8_t vertical = -1;    // -1 none, else 0 top .. 4 distributed
  int32_t indent = 0;
  int32_t rotation = 0;
  bool wrap = false, shrink = false;
};

struct XFormat {
  uint32_t numFmt = 0;
  uint32_t font = 0, fill = 0, border = 0;
  bool hasAlignment = false;
  XAlignment alignment;
  bool hasProtection = false;
  bool locked = true, hidden = false;
};

// Style tables; equal entries are stored once, so identical formats share
// one cell format.
class Styles {
 public:
  Styles();  // the defaults every package starts with
  std::vector<XFont> fonts;
  std::vector<XFill> fills;
  std::vector<XBorder> borders;
  std::map<uint32_t, std::string> numFmts;  // custom formats, ids from 164
  std::vector<XFormat> xfs;

  uint32_t addFont(const XFont& f);
  uint32_t addFill(const XFill& f);
  uint32_t addBorder(const XBorder& b);
  uint32_t addNumFmt(const std::string& code);  // a built-in id when the code is one
  uint32_t addFormat(const XFormat& f);
  // The code of a format id: custom, built-in, or "" when unknown.
  std::string numFmtCode(uint32_t id) const;
  // Entries appended by a reader, then indexed for sharing; with a budget, the index is spent on
  // it as it grows.
  void reindex(ImportBudget* budget = nullptr);

 private:
  std::unordered_map<std::string, uint32_t> fontIdx_, fillIdx_, borderIdx_, xfIdx_;
};

struct XRange {
  uint32_t c1, r1, c2, r2;  // from 1, inclusive
};
struct XComment {
  std::string text, author;
};
struct XRowProps {
  double height = 0.0;  // 0: default
  bool hidden = false;
};
struct XColProps {
  double width = 0.0;  // 0: default
  bool hidden = false;
};

inline uint64_t CellKey(uint32_t col, uint32_t row) { return (uint64_t(row) << 16) | col; }
inline uint32_t KeyRow(uint64_t key) { return static_cast<uint32_t>(key >> 16); }
inline uint32_t KeyCol(uint64_t key) { return static_cast<uint32_t>(key & 0xFFFF); }

struct Worksheet {
  std::string title;
  std::map<uint64_t, XCell> cells;  // CellKey order: row by row
  std::map<uint32_t, XRowProps> rows;
  std::map<uint32_t, XColProps> cols;
  bool hasDefaultColWidth = false;
  double defaultColWidth = 0.0;
  double defaultRowHeight = 15.0;
  std::vector<XRange> merges;
  std::map<uint64_t, std::string> links;  // URL, or "#place" for one inside the workbook
  std::map<uint64_t, XComment> comments;
  bool frozen = false;
  uint32_t paneCol = 1, paneRow = 1;  // top-left cell of the pane that scrolls

  XCell* find(uint32_t col, uint32_t row);
  XCell& cell(uint32_t col, uint32_t row);
  // The used range: bounds of the cells present, 1 when there are none.
  uint32_t lowestRow() const;
  uint32_t highestRow() const;
  uint32_t lowestCol() const;
  uint32_t highestCol() const;

  // Inserting and deleting shift cells, links, comments, sizes and merges;
  // what is pushed past the last row or column is lost.
  void insertRows(uint32_t at, uint32_t count);
  void deleteRows(uint32_t at, uint32_t count);
  void insertCols(uint32_t at, uint32_t count);
  void deleteCols(uint32_t at, uint32_t count);
  void clearRow(uint32_t row);
  void merge(const XRange& r);
  void unmerge(const XRange& r);  // every merge that overlaps the range
};

// Sheet titles as a set, compared as the workbook compares them: one character to one
// character, letters of every script without regard to case, as Unicode's simple case folding
// makes them equal (É and é, ΣΣ and σς, ẞ and ß), as the format's own tools compare them: a
// letter whose other case is two letters stays apart from them (ß and SS, ﬁ and FI). A reader
// adding many sheets checks each in constant time.
class TitleSet {
 public:
  bool has(const std::string& title) const { return keys_.count(Key(title)) != 0; }
  void add(const std::string& title) { keys_.insert(Key(title)); }

 private:
  static std::string Key(const std::string& title);
  std::unordered_set<std::string> keys_;
};

struct Workbook {
  Workbook();  // one sheet "Sheet1", active
  std::vector<std::shared_ptr<Worksheet>> sheets;
  size_t active = 0;
  bool hasVersion = false;
  std::string version;
  bool hasCalcPr = false;
  uint32_t calcId = 0;
  bool fullCalcOnLoad = false;
  bool date1904 = false;
  Styles styles;

  // No sheets, default styles and properties.
  void clear();
  // Every road that names a sheet (a list, one title, a rename, a loaded package) checks here:
  // a title is valid when it is well-formed UTF-8 of 1 to 31 UTF-16 units, holds none of
  // []:*?/\ nor a character the package holds only as its _xHHHH_ escape (control characters
  // other than tab, LF and CR; U+FFFE, U+FFFF), does not begin or end with an apostrophe, and
  // no other sheet's title is equal to it under the TitleSet comparison. False otherwise.
  bool validTitle(const std::string& title, const Worksheet* except = nullptr) const;
  // The same against the titles taken so far, for a reader adding sheets.
  static bool validTitle(const std::string& title, const TitleSet& taken);
  // A title "SheetN" not yet taken (N from the number of sheets + 1).
  std::string freeTitle() const;
  // The first "SheetN" not in taken with N from n on; n is left at that N.
  static std::string freeTitle(const TitleSet& taken, size_t& n);
  // At a position from 0 up to the number of sheets.
  std::shared_ptr<Worksheet> insertSheet(size_t at, const std::string& title);
  void removeSheet(size_t at);
  long indexOf(const std::string& title) const;
};

// The runtime's date double of a cell serial in the workbook's date system:
// the 1900 system counts its phantom 1900-02-29 (serial 60), so serials
// below 60 lie one day later in the runtime's count.
double SerialToDate(double serial, bool date1904);

}  // namespace zol::docs
