/*
 * Turns a cell grid into a one-sheet workbook zipped in memory. WriteXlsx first numbers the
 * distinct texts of the grid and builds the shared-string part from them, then hands it to Package
 * with five fixed parts and a SheetXml for the sheet. Package adds the parts to a libzip archive
 * over a memory buffer and copies the finished bytes out. The sheet's bytes are made only while
 * zip_close runs, when libzip calls back into SheetXml, so the grid, the text numbering and the
 * SheetXml must stay alive and unchanged until then. WritePackage sends parts made by its caller
 * down the same path.
 */
#include "runtime/docs/xlsx_write.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/docs/xlsx_xml.h"

namespace zol::docs {
namespace {

// Compared with Utf16Units, so a character past U+FFFF uses up two of these.
constexpr size_t kMaxCellChars = 32767;

// The Override names must match the part names listed in WriteXlsx, with a leading slash; the
// .rels parts are covered by their extension's Default.
const char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/sharedStrings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
    "</Types>";

const char kPackageRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// The r:id here is resolved through kWorkbookRels, where rId1 leads to the sheet part.
const char kWorkbook[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

// Targets are relative to the xl folder, unlike the one in kPackageRels, which starts from the
// package root.
const char kWorkbookRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/></Relationships>";

// There is one cell format, index 0. appendRow writes no style attribute, and a cell without one
// takes that format.
const char kStyles[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// The sheet part, written row by row as the package asks for bytes, so the
// whole XML never sits in memory.
class SheetXml {
 public:
  // Both arguments are held by reference. Column names are made once here because each written
  // cell needs one.
  SheetXml(const SheetGrid& grid, const std::vector<int64_t>& sstOf) : grid_(grid), sstOf_(sstOf) {
    colNames_.resize(grid.cols);
    for (uint64_t c = 0; c < grid.cols; ++c) colNames_[c] = ColumnName(c);
    zip_error_init(&error_);
  }
  ~SheetXml() { zip_error_fini(&error_); }

  // libzip takes a plain function and a user pointer; self is the SheetXml that Package gave to
  // zip_source_function_create.
  static zip_int64_t Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<SheetXml*>(self)->command(data, len, cmd);
  }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        // Opening starts over from the head, so a second pass over the source gives the whole
        // sheet again.
        row_ = 0;
        phase_ = 0;
        pending_.clear();
        pos_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
      // Nothing is deleted on free: the object is a local of WriteXlsx, not libzip's.
      case ZIP_SOURCE_FREE:
        return 0;
      // The size is left out of the valid fields because it is unknown until the rows have been
      // written.
      case ZIP_SOURCE_STAT: {
        zip_stat_t* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->mtime = std::time(nullptr);
        st->valid |= ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_SUPPORTS:
        // Seeking is not among the supported commands, so the sheet is read from front to back.
        // The -1 ends the argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // Fills the buffer across as many pieces as it takes, so a short count, or 0, comes only at the
  // end. With 100 bytes pending and a request for 8192, it copies the 100, calls fill, and takes
  // up to 8092 from the next piece.
  zip_int64_t read(char* out, zip_uint64_t len) {
    zip_uint64_t done = 0;
    while (done < len) {
      if (pos_ == pending_.size()) {
        pending_.clear();
        pos_ = 0;
        if (!fill()) break;
      }
      size_t n = static_cast<size_t>(std::min<zip_uint64_t>(len - done, pending_.size() - pos_));
      std::memcpy(out + done, pending_.data() + pos_, n);
      pos_ += n;
      done += n;
    }
    return static_cast<zip_int64_t>(done);
  }

  // The next piece: the head, some rows, or the tail; false at the end.
  bool fill() {
    if (phase_ == 0) {
      pending_ =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
      // Without this test a grid of no columns would index colNames_ at -1 wrapped round. Three
      // columns and 20 rows give A1:C20.
      if (grid_.rows && grid_.cols)
        pending_ += "<dimension ref=\"A1:" + colNames_[grid_.cols - 1] + std::to_string(grid_.rows) + "\"/>";
      pending_ += "<sheetData>";
      phase_ = 1;
      return true;
    }
    // The size is tested before a row is added, so a piece may pass 64 KiB by up to one row. Rows
    // that write nothing leave the size as it was and the loop runs on over them.
    if (phase_ == 1) {
      while (row_ < grid_.rows && pending_.size() < 65536) appendRow(row_++);
      // An empty piece is possible only when the rows have run out, so control then falls through
      // to the tail instead of returning true with no bytes.
      if (row_ == grid_.rows) phase_ = 2;
      if (!pending_.empty()) return true;
    }
    if (phase_ == 2) {
      pending_ = "</sheetData></worksheet>";
      phase_ = 3;
      return true;
    }
    return false;
  }

  // The row element is opened at the first cell written, so a row without numbers or texts leaves
  // no trace. The references keep later rows in place: r = 4 and c = 2 give C5.
  void appendRow(uint64_t r) {
    bool opened = false;
    std::string rowNo = std::to_string(r + 1);
    char num[32];
    for (uint64_t c = 0; c < grid_.cols; ++c) {
      const cellItem& cell = grid_.at(r, c);
      bool text = IsTextKind(cell.type);
      if (!text && cell.type != kCellNumber) continue;
      if (!opened) {
        pending_ += "<row r=\"";
        pending_ += rowNo;
        pending_ += "\">";
        opened = true;
      }
      pending_ += "<c r=\"";
      pending_ += colNames_[c];
      pending_ += rowNo;
      if (text) {
        pending_ += "\" t=\"s\"><v>";
        // The cell holds the shared-string index, not the text. WriteXlsx completes the table
        // before the sheet is first read.
        auto res = std::to_chars(num, num + sizeof num, sstOf_[cell.text]);
        pending_.append(num, res.ptr);
      } else {
        pending_ += "\"><v>";
        // to_chars ignores the locale, so the decimal mark is a point, and gives the shortest
        // digits that read back as the same value.
        auto res = std::to_chars(num, num + sizeof num, cell.number);
        pending_.append(num, res.ptr);
      }
      pending_ += "</v></c>";
    }
    if (opened) pending_ += "</row>";
  }

  const SheetGrid& grid_;
  const std::vector<int64_t>& sstOf_;
  std::vector<std::string> colNames_;
  uint64_t row_ = 0;
  // 0 is the head, 1 the rows, 2 the tail, 3 the end.
  int phase_ = 0;
  // The current piece; bytes before pos_ have already been handed out.
  std::string pending_;
  size_t pos_ = 0;
  zip_error_t error_;
};

// Name and bytes are borrowed and must outlive the Package call. A non-null sheet takes precedence
// over bytes.
struct Part {
  const char* name;
  std::string_view bytes;  // a fixed part ...
  SheetXml* sheet;         // ... or the streamed sheet
};

bool Package(const std::vector<Part>& parts, int level, std::string& out, std::string& message) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!mem) {
    message = zip_error_strerror(&err);
    zip_error_fini(&err);
    return false;
  }
  // Closing or discarding the archive drops its own reference to the buffer; this extra one keeps
  // the result readable afterwards.
  zip_source_keep(mem);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
  bool ok = za != nullptr;
  if (!ok) message = zip_error_strerror(&err);
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    // The 0 tells libzip not to free the bytes, which stay the caller's.
    zip_source_t* s = parts[i].sheet ? zip_source_function_create(SheetXml::Callback, parts[i].sheet, &err)
                                     : zip_source_buffer_create(parts[i].bytes.data(), parts[i].bytes.size(), 0, &err);
    zip_int64_t idx = s ? zip_file_add(za, parts[i].name, s, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      // A source belongs to the archive only once zip_file_add succeeds; until then it must be
      // freed here.
      if (s) zip_source_free(s);
      ok = false;
    } else if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE,
                                        static_cast<zip_uint32_t>(level)) != 0) {
      ok = false;
    }
    if (!ok) message = zip_strerror(za);
  }
  zip_error_fini(&err);
  if (za) {
    // The parts are read and deflated here, so errors from the sheet callback surface at this
    // point. A failed close leaves the archive open, hence the discard below.
    if (ok && zip_close(za) != 0) {
      message = zip_strerror(za);
      ok = false;
    }
    if (!ok) zip_discard(za);
  }
  if (ok) {
    zip_stat_t st;
    ok = zip_source_open(mem) == 0;
    if (ok) {
      // The size must be known before out is sized for the read; a short read counts as failure
      // too.
      ok = zip_source_stat(mem, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
      if (ok) {
        out.resize(static_cast<size_t>(st.size));
        ok = zip_source_read(mem, &out[0], st.size) == static_cast<zip_int64_t>(st.size);
      }
      zip_source_close(mem);
    }
    if (!ok) message = "cannot collect the package";
  }
  zip_source_free(mem);
  if (!ok) out.clear();
  return ok;
}

}  // namespace

bool WritePackage(const std::vector<PackagePart>& parts, std::string& out, std::string& message, int deflateLevel) {
  std::vector<Part> list;
  list.reserve(parts.size());
  // Only views are passed on; the strings stay in the caller's vector.
  for (const PackagePart& p : parts) list.push_back({p.name.c_str(), p.bytes, nullptr});
  return Package(list, deflateLevel, out, message);
}

bool WriteXlsx(const SheetGrid& grid, std::string& out, std::string& message, int deflateLevel) {
  // Cleared first, so the early return for an overlong text also leaves it empty.
  out.clear();
  // Shared strings in order of first use, each converted once.
  std::vector<int64_t> sstOf(grid.texts.size(), -1);
  std::vector<uint32_t> sstTexts;  // grid text indexes
  // The keys are views into grid.texts, which is not changed here.
  std::unordered_map<std::string_view, uint32_t> seen;
  std::string sst;
  uint64_t uses = 0;
  // Equal texts at different grid indexes share one entry. With texts a, b, a and cells using 0,
  // 1, 2, 0, sstOf becomes 0, 1, 0, with 4 uses and 2 unique strings.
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
    uint32_t id = static_cast<uint32_t>(sstTexts.size());
    seen.emplace(gbk, id);
    sstOf[c.text] = id;
    sstTexts.push_back(c.text);
  }
  std::string sstXml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
      std::to_string(uses) + "\" uniqueCount=\"" + std::to_string(sstTexts.size()) + "\">";
  for (uint32_t t : sstTexts) {
    std::string utf8 = GbkToUtf8(grid.texts[t]);
    // Measured after conversion, since the limit is in UTF-16 units and not in the grid's own
    // bytes.
    if (Utf16Units(utf8) > kMaxCellChars) {
      message = "text longer than a cell holds";
      return false;
    }
    // Without the attribute a reader may drop blanks at the ends of the text.
    sstXml += NeedsPreserve(utf8) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
    AppendEscapedText(sstXml, utf8);
    sstXml += "</t></si>";
  }
  sstXml += "</sst>";

  // Made only now that sstOf is complete, and alive until Package returns.
  SheetXml sheet(grid, sstOf);
  std::vector<Part> parts = {
      {"[Content_Types].xml", kContentTypes, nullptr},
      {"_rels/.rels", kPackageRels, nullptr},
      {"xl/workbook.xml", kWorkbook, nullptr},
      {"xl/_rels/workbook.xml.rels", kWorkbookRels, nullptr},
      {"xl/styles.xml", kStyles, nullptr},
      {"xl/sharedStrings.xml", sstXml, nullptr},
      {"xl/worksheets/sheet1.xml", {}, &sheet},
  };
  return Package(parts, deflateLevel, out, message);
}

}  // namespace zol::docs
