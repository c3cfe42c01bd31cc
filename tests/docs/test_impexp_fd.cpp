// The import/export manager by descriptor: every format it serves gives the
// same value as the road by name, and a manager that takes names is handed
// one with the file's suffix (xlsx and xls told apart by it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/docs/excel_impexp.h"
#include "runtime/docs/impexp.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/tempdir.h"
#include "support/zip_parts.h"
#include "support/value_fixture.h"

namespace {

class ImpExpFd : public zoltest::ValueTest {
 protected:
  std::string StreamOf(TObject* v) {
    TStream* s = ZOL_ObjToStrm(L, v, 0, -1);
    std::string out(reinterpret_cast<const char*>(s->data), s->size);
    ZOL_DelStrm(s);
    return out;
  }
  std::string ImportByName(int type, const std::string& path) {
    TObject v;
    const bool ok = ZOL_ImportObj(type, L, &v, path.c_str(), nullptr, nullptr, nullptr, true, false, false, false);
    std::string out = ok ? StreamOf(&v) : std::string();
    ZOL_FreeObjectContent(L, &v);
    return out;
  }
  std::string Head(const std::string& path, size_t n) {
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(&s[0], std::streamsize(n));
    s.resize(size_t(f.gcount()));
    return s;
  }
  zoltest::TempDir dir_;
};

TEST_F(ImpExpFd, EveryFormatAsByName) {
  ZOL_RegisterExcelImpExp();
  TObject table;
  ASSERT_TRUE(ZOL_ForceTable(L, &table, 0));
  for (int r = 0; r < 2; ++r) {
    TObject* row = ZOL_HashSetItemInt(L, &table, r);
    ZOL_ForceTable(L, row, 0);
    ZOL_SetInt(L, ZOL_HashSetItemSZString(L, row, "a"), r + 1);
    ZOL_SetString(L, ZOL_HashSetItemSZString(L, row, "b"), r ? "y" : "x");
  }
  const struct {
    int type;
    const char* name;
    std::string magic;  // the first bytes of the file, when the format has them
  } formats[] = {
      {ftCSV, "t.csv", ""},
      {ftStream, "t.stm", ""},
      {ftDBF, "t.dbf", ""},
      {ftXLS, "t.xlsx", "PK"},
      {ftXLS3, "t.xls", "\xD0\xCF\x11\xE0"},
  };
  for (const auto& f : formats) {
    const std::string byName = dir_.Path(std::string("n_") + f.name), byFd = dir_.Path(std::string("f_") + f.name);
    ASSERT_TRUE(ZOL_ExportObj(f.type, L, &table, byName.c_str(), nullptr, true, false)) << f.name;
    {
      const int fd = open(byFd.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(ExportObjToFd(f.type, L, &table, fd, f.name, nullptr, true, false)) << f.name;
      close(fd);
    }
    const std::string want = ImportByName(f.type, byName);
    ASSERT_FALSE(want.empty()) << f.name;
    EXPECT_EQ(ImportByName(f.type, byFd), want) << f.name;
    if (!f.magic.empty()) {
      EXPECT_EQ(Head(byFd, f.magic.size()), f.magic) << f.name;
    }
    const int fd = open(byName.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TObject v;
    EXPECT_TRUE(ImportObjFromFd(f.type, L, &v, fd, f.name, nullptr, nullptr, nullptr, true, false, false, false))
        << f.name;
    EXPECT_EQ(StreamOf(&v), want) << f.name;
    ZOL_FreeObjectContent(L, &v);
    // The descriptor is the caller's: still open.
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    close(fd);
  }
  // A descriptor that is no file gives false, not a crash.
  TObject v;
  EXPECT_FALSE(ImportObjFromFd(ftCSV, L, &v, -1, "t.csv", nullptr, nullptr, nullptr, true, false, false, false));
  EXPECT_FALSE(ExportObjToFd(ftCSV, L, &table, -1, "t.csv", nullptr, true, false));
  ZOL_FreeObjectContent(L, &table);
}

// A 1904-system book by descriptor and by name: its date cells, known by their number formats,
// read as the same dates of a 1900-system book do (2016-01-01 is day 42,370 of the runtime's
// count, 40,908 of the 1904 system), and so do clock times of a day or more; a time of day, an
// elapsed time and every other number keep their values.
TEST_F(ImpExpFd, DatesOfA1904BookAsThoseOfA1900Book) {
  ZOL_RegisterExcelImpExp();
  const struct {
    const char* format;  // numFmtId, and the code of a custom one
    const char* code;
    double serial, want;
  } cells[] = {
      {"14", "", 40908, 42370},                                        // built-in m/d/yyyy
      {"22", "", 40908.75, 42370.75},                                  // built-in date and time
      {"0", "", 40908, 40908},                                         // General
      {"2", "", 40908, 40908},                                         // 0.00
      {"20", "", 0.5, 0.5},                                            // built-in h:mm: a time alone
      {"164", "yyyy\"&#24180;\"m\"&#26376;\"d\"&#26085;\"", 1, 1463},  // the Chinese date
      {"165", "[h]:mm:ss", 1.5, 1.5},                                  // elapsed hours
      {"166", "mm:ss", 0.25, 0.25},                                    // minutes before seconds
      {"167", "0.0\" days\"", 7, 7},                                   // quoted letters are no date
      {"168", "[Red]0.00;[Blue]-0.00", 7, 7},                          // colours are no date
      {"169", "\\d0", 7, 7},                                           // an escaped letter neither
      {"170", "d-mmm", 2, 1464},                                       // a day and a month
      {"171", "[$-404]e/m/d", 3, 1465},                                // locale prefix, then a date
      {"172", "h:mm AM/PM", 0.75, 0.75},                               // AM/PM is no month
      {"173", "h:mm Am/Pm", 0.25, 0.25},                               // nor in any letter case
      {"174", "hh:mm:ss", 40000.75, 41462.75},                         // a clock time of a day or more
      {"175", "h:mm a/P", 1.0, 1463},                                  // is a date and time
      {"21", "", 40000.75, 41462.75},                                  // built-in h:mm:ss too
      {"46", "", 40000.75, 40000.75},                                  // built-in [h]:mm:ss: elapsed
  };
  std::string numFmts, xfs = "<xf numFmtId=\"0\"/>", row;
  int n = 0;
  for (const auto& c : cells) {
    std::string code;
    for (const char* p = c.code; *p; ++p) code += *p == '"' ? std::string("&quot;") : std::string(1, *p);
    if (*c.code) numFmts += std::string("<numFmt numFmtId=\"") + c.format + "\" formatCode=\"" + code + "\"/>";
    xfs += std::string("<xf numFmtId=\"") + c.format + "\"/>";
    ++n;
    row += "<c r=\"" + std::string(1, char('A' + n - 1)) + "1\" s=\"" + std::to_string(n) + "\"><v>" +
           std::to_string(c.serial) + "</v></c>";
  }
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  std::string pkg = zoltest::PackageOf({
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "</Relationships>"},
      {"xl/workbook.xml",
       "<workbook " + ns + "><workbookPr date1904=\"1\"/><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"s.xml\"/>"
       "<Relationship Id=\"r2\" Type=\"http://x/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/styles.xml",
       "<styleSheet " + ns + "><numFmts>" + numFmts + "</numFmts><cellXfs>" + xfs + "</cellXfs></styleSheet>"},
      {"xl/s.xml", "<worksheet " + ns + "><sheetData><row r=\"1\">" + row + "</row></sheetData></worksheet>"},
  });
  const std::string path = dir_.Path("d1904.xlsx");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(pkg.data(), std::streamsize(pkg.size()));
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TObject v;
  ASSERT_TRUE(ImportObjFromFd(ftXLS, L, &v, fd, "d1904.xlsx", nullptr, nullptr, nullptr, false, false, false, false));
  close(fd);
  TObject* first = ZOL_HashGetInt(v.value.h, 0);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < n; ++i) {
    TObject* cell = ZOL_HashGetInt(first->value.h, i);
    ASSERT_NE(cell, nullptr) << i;
    EXPECT_NEAR(ZOL_AsDouble(cell), cells[i].want, 1e-9) << cells[i].format << " " << cells[i].code;
  }
  TObject byName;
  ASSERT_TRUE(ZOL_ImportObj(ftXLS, L, &byName, path.c_str(), nullptr, nullptr, nullptr, false, false, false, false));
  EXPECT_EQ(StreamOf(&byName), StreamOf(&v));
  ZOL_FreeObjectContent(L, &byName);
  ZOL_FreeObjectContent(L, &v);
}

}  // namespace
