#pragma once
// What one import of a document (a workbook, DBF, CSV, XML or HTML file) may cost, as a function
// of the bytes of the file it reads: the binary stream reader's budget applied to whole documents.
//
// A few bytes of a document can claim far more than they hold: a shared string that a thousand
// cells repeat, a cell at the far corner of a sheet, a zip member that inflates a thousandfold,
// a record of no bytes that still makes a row table, header names that all fall on one table
// chain. Every reader of an import therefore keeps one ImportBudget and:
//   - spends on it for what it makes outside the state's counter: Spend(bytes) for grids, texts
//     and inflated parts, Grow(list) before a list grows (by its capacity: 17 million empty
//     shared strings in a 455 KB workbook are then refused at +34 MiB, not held at +129 MiB;
//     a cell tag of 6 Mi attributes in 169 KB at +65 MiB, not +289 MiB), Spend(kValueCost) for a
//     value it makes, SpendSteps(steps) for the chain steps of table and interned-string
//     insertions of text keys the file chose; memory
//     charged to the state given at construction counts by itself (its growth since the start);
//   - asks Need(bytes) before it makes something large (a copy of a long text), so that the
//     import is refused before the memory is taken rather than after;
//   - parses XML inside a Charging scope: pugixml's pages are then spent as they are taken (an
//     allocation beyond the limit fails the parse as out of memory) and given back as they are
//     freed; a reader gives back with Refund what it spent on memory it has freed, so that the
//     budget follows what is held at once rather than all that was ever taken.
// An import may spend kPerByte units per byte of its file (kMarkupPerByte for an XML or HTML
// text, kTextPerByte for a CSV text, kWorkbookPerByte for the workbook class's load) plus kBase
// (kTextBase for CSV). A reader that meets its
// input as it goes (CSV) tells the budget with Read how far it is, so the limit grows with what
// was read. Beyond that Spend throws
// ImportRefused; the import unwinds, releases what it built and fails as for a damaged file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/value/lobject.h"

namespace zol::docs {

// Thrown by a budget that is spent.
struct ImportRefused {};

class ImportBudget {
 public:
  // One unit is one byte of memory. A sheet of varied numbers costs about 50 units per byte of
  // its package (parsed part, grid and table), a DBF of 16-byte records about 40. A sheet that
  // repeats one value compresses far better than its table: a million such cells (2 MB) are
  // refused, as the same claim of cells from fewer bytes must be. The floor admits a small file
  // that fans out further: a sparse sheet, a short string shared by thousands of cells.
  static constexpr uint64_t kPerByte = 64;
  static constexpr uint64_t kBase = uint64_t(48) << 20;
  // The workbook class's load from a stream (the editable model) may spend kWorkbookPerByte
  // units per byte of its package. A cell of the model holds 128 bytes beside its texts (its
  // record and its tree node); the sheet's parsed tree some 210 more (element, reference and type
  // attributes, value element), given back row by row as the cells are made; a style entry 40
  // (cell format) to 130 bytes (border, font), and some 150 more in the index that shares equal
  // entries when it differs from all before it. The process's peak resident growth, in bytes per
  // byte of the package (workbooks openpyxl writes, tests/tools/gen_hostile_docs.py): 100,000 rows
  // of 8 numbers (3 MB) 71, five sheets of 20,000 rows 23, 150,000 styled cells 46; 200,000 cells
  // of texts of their own 25 and of 300 shared texts 21 beyond the floor. Style lists beyond
  // their file (600,000 empty borders in 27 KB) are refused at the limit.
  static constexpr uint64_t kWorkbookPerByte = 96;
  // A markup text (XML or HTML) may spend kMarkupPerByte units per byte. A node table takes
  // 300 bytes and more (its record, a node vector of at least four nodes, its index, its texts)
  // and an element with a text makes three (node, children, text), so that the densest sound
  // markup costs most per byte. What is held at once, in units per byte of the text (documents
  // of tests/tools/gen_markup_docs.py, gen_hostile_docs.py and bench_docs): a 20 MB feed of
  // items with attributes and long texts 17 (pugixml's tree 2, the tables 15); a 10 MB page of
  // quote tables and news lists 66, its tree given back as the tables grow; 250,000 sibling
  // <i></i> in 1.75 MB 57; rows of <td>5</td> 124 (XML 137); <i a=1>xy</i> repeated 146 (XML
  // 135); <i>x</i> repeated 162; 250,000 sibling <a/> in 1 MB 117 (tree 17, tables 100). The
  // process's peak resident growth is about a tenth above (its blocks rounded to size classes):
  // <td>5</td> rows 135 (XML 144), <i a=1>xy</i> 163 (XML 145), <i>x</i> 183, <a/> 125,
  // <i></i> 64, a mixed page 62 (XML 51), a 3.6 MB portal page whose menu nests 2,000 items
  // deep 95.
  static constexpr uint64_t kMarkupPerByte = 176;
  // What a node whose children are being converted costs while it is open, beyond its tables:
  // its frame of the walk, and a price above what the bytes of one more level may spend
  // ("<e></e>" gives 7 x kMarkupPerByte), so that a document that is mostly depth is refused
  // (some 360 units a byte held for nested <e>, 660 for unclosed <td>) while any depth a sound
  // page reaches converts (5,000 rows of unclosed cells, 15,000 levels, in 70 KB: under kBase).
  static constexpr uint64_t kLevelCost = 2048;
  // A CSV record of one byte makes a row table of about 350 bytes, and ten-column quote rows cost
  // some 10 per byte; what breaks the rule is a long first row followed by short ones (every
  // missing cell is an empty text) or colliding keys.
  static constexpr uint64_t kTextPerByte = 512;
  static constexpr uint64_t kTextBase = uint64_t(32) << 20;
  static constexpr uint64_t kValueCost = 16;
  // A row table of a record: a one-field row holds some 550 bytes resident where the state
  // counts about 350; the price covers the rest with a margin. The table of a DBF's rows, made
  // at once for all the records of its file, counts as well: a record of one byte (fields of no
  // width) holds its node there beside its row (250 such fields x 600,000 records are refused
  // at 0.99 of the rule, 1.50 while that table was not counted).
  static constexpr uint64_t kTableCost = 384;
  static constexpr uint64_t kProbeCost = 128;
  static constexpr uint64_t kFreeSteps = 2;
  // A zip member may inflate to this many times its compressed bytes plus kInflateFloor; sound
  // workbook parts stay well under a hundred.
  static constexpr uint64_t kMaxInflateRatio = 256;
  static constexpr uint64_t kInflateFloor = uint64_t(1) << 16;
  // What an HTML document costs for each node its page may make (HtmlPageNodes: a '<' or '&',
  // or a piece of text), beyond four bytes for each byte of the page (its wide text): spent
  // before the page is parsed, and given back as the tree is freed while its tables are made.
  // A node of the tree holds some 185 bytes: "<" alone 188 a byte, "< " 375 (the literal and
  // a piece of text), "<i>x</i>" 230 a mark.
  static constexpr uint64_t kHtmlNodeCost = 192;
  // What an attribute of an HTML tree holds, counted by the tokeniser before the tree is built:
  // its node, its place in its element's list and index (an attribute without a value holds
  // some 290 bytes), a node for each piece of its value (kHtmlNodeCost; a value of one
  // character adds some 210), and kHtmlCharCost a character of its name and value, their own
  // wide copies (16 of them add some 100). It stays spent while the tables are made (see
  // HtmlBytesToDOM): tags of 26 attributes left open are then refused at 0.88 of the rule, closed
  // ones of 20 at 0.81, while a page of "<i a=1>xy</i>" imports at 0.82 and a portal page at 0.50.
  static constexpr uint64_t kHtmlAttributeCost = 320;
  static constexpr uint64_t kHtmlCharCost = 8;

  // L: the state whose memory counter the import charges, or null; inputBytes: the file's size;
  // perByte: kPerByte, or kMarkupPerByte for a markup text.
  ImportBudget(const ZOL_State* L, uint64_t inputBytes, uint64_t perByte = kPerByte, uint64_t base = kBase)
      : L_(L), memory0_(L ? L->memory : 0), input_(inputBytes), perByte_(perByte), base_(base) {}
  ImportBudget(const ImportBudget&) = delete;
  ImportBudget& operator=(const ImportBudget&) = delete;

  void Spend(uint64_t units) {
    work_ += units;
    if (Spent() > Limit()) Refuse();
  }
  // The chain steps of one insertion or lookup: a few are the normal lot of any table.
  void SpendSteps(uint64_t steps) {
    if (steps > kFreeSteps) Spend((steps - kFreeSteps) * kProbeCost);
  }
  // The bytes of the input read so far, for a reader that meets its input as it goes.
  void Read(uint64_t bytes) { input_ = bytes; }
  void Refund(uint64_t units) { work_ -= units < work_ ? units : work_; }
  // Refuses when bytes more would not fit; spends nothing (what is then made is charged when it
  // is made, to the state or by the caller).
  void Need(uint64_t bytes) const {
    if (bytes > Room()) Refuse();
  }

  // Makes room in v for n more elements before they are added, its capacity doubling as a
  // vector's does: the new capacity is spent while the old is still held and the old given
  // back once it is freed, so that a list is charged by its capacity, not its size.
  template <class T>
  void Grow(std::vector<T>& v, size_t n = 1) {
    if (v.capacity() - v.size() >= n) return;
    size_t old = v.capacity(), want = v.size() + n;
    if (want < 2 * old) want = 2 * old;
    if (want < 16) want = 16;
    Spend(uint64_t(want) * sizeof(T));
    v.reserve(want);
    Refund(uint64_t(old) * sizeof(T));
  }

  uint64_t Input() const { return input_; }
  uint64_t Limit() const { return perByte_ * input_ + base_; }
  uint64_t Spent() const { return work_ + (L_ && L_->memory > memory0_ ? L_->memory - memory0_ : 0); }
  uint64_t Room() const {
    uint64_t limit = Limit(), spent = Spent();
    return spent < limit ? limit - spent : 0;
  }

  // While one lives on a thread, pugixml's allocations on that thread are spent on the budget;
  // one that would cross the limit fails (pugixml reports it as out of memory).
  class Charging {
   public:
    explicit Charging(ImportBudget* budget);
    ~Charging();
    Charging(const Charging&) = delete;
    Charging& operator=(const Charging&) = delete;

   private:
    ImportBudget* previous_;
  };

 private:
  [[noreturn]] static void Refuse() { throw ImportRefused(); }

  const ZOL_State* L_;
  uint64_t memory0_;
  uint64_t input_;
  uint64_t perByte_;
  uint64_t base_;
  uint64_t work_ = 0;
};

}  // namespace zol::docs
