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

}  // namespace
