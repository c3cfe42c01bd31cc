// The import/export manager: the registry, dispatch to registered records with
// their arguments and GBK/UTF-16 names, the built-in stream format, files it
// refuses before any reader runs, and failures that never escape as
// exceptions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/docs/docfile.h"
#include "runtime/text/filetransfer.h"
#include "runtime/docs/impexp.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"
#include "runtime/base/alloc.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/value_fixture.h"

namespace {

// One entry per call of a recording function below. The flags a to d hold that function's trailing
// bools in parameter order; exports have two, so c and d stay false and the three pointers null.
// The pointers are compared as addresses and not dereferenced, which lets tests pass small
// integers cast to void*.
struct Call {
  std::string fn;
  int fileType;
  std::string name;  // GBK or UTF-8 of a UTF-16 name
  void* sheet;
  void* r1;
  void* r2;
  bool a, b, c, d;
};
// Kept at file scope because the recording functions are plain function pointers with no context
// argument to carry state. SetUp empties it before each test.
std::vector<Call> calls;
int throwKind = 0;  // 1: an integer, 2: a C++ exception

// An int has no link to std::exception, so a handler written for that base class alone would let
// kind 1 escape. Both kinds are needed to show that anything thrown is caught.
void MaybeThrow() {
  if (throwKind == 1) throw 255;
  if (throwKind == 2) throw std::runtime_error("manager failed");
}

// The call is recorded before the possible throw, so it shows in the list even when the import
// fails. The result 42, against 43 in the UTF-16 function, tells which of the two filled the
// value.
bool Import8(int ft, ZOL_State* L, TObject* result, const char* name, void* sheet, void* r1, void* r2, bool h, bool i,
             bool s, bool w) {
  calls.push_back({"import", ft, name, sheet, r1, r2, h, i, s, w});
  MaybeThrow();
  ZOL_SetInt(L, result, 42);
  return true;
}
bool Import16(int ft, ZOL_State* L, TObject* result, const char16_t* name, void* sheet, void* r1, void* r2, bool h,
              bool i, bool s, bool w) {
  calls.push_back({"importW", ft, zolv2g::U16ToUTF8FromPtr(name, 0), sheet, r1, r2, h, i, s, w});
  MaybeThrow();
  ZOL_SetInt(L, result, 43);
  return true;
}
// Writes nothing to disk and ignores the value, so a file or directory found after a mocked export
// must come from the dispatching code.
bool Export8(int ft, ZOL_State*, TObject*, const char* name, int*, bool h, bool i) {
  calls.push_back({"export", ft, name, nullptr, nullptr, nullptr, h, i, false, false});
  MaybeThrow();
  return true;
}
bool Export16(int ft, ZOL_State*, TObject*, const char16_t* name, int*, bool h, bool i) {
  calls.push_back({"exportW", ft, zolv2g::U16ToUTF8FromPtr(name, 0), nullptr, nullptr, nullptr, h, i, false, false});
  MaybeThrow();
  return true;
}

// The fields run code, name, export narrow, export UTF-16, import narrow, import UTF-16. A null
// marks a missing function, and the records below differ in which ones they lack, to drive the
// choice between narrow and UTF-16.
ZOLImpExpMan Both = {ftXML, "xml", Export8, Export16, Import8, Import16};
// Shares its code with the record above and has no functions, so it exists to be refused as a
// duplicate.
ZOLImpExpMan Second = {ftXML, "xml", nullptr, nullptr, nullptr, nullptr};
ZOLImpExpMan NarrowOnly = {ftADO, "ado", Export8, nullptr, Import8, nullptr};
ZOLImpExpMan WideOnly = {ftString, "stn", nullptr, Export16, nullptr, Import16};
// Registered inside the fall-through test rather than in the suite's set-up, because that test
// must first see the stream code without a record.
ZOLImpExpMan StreamFallback = {ftStream, "stm", nullptr, nullptr, Import8, nullptr};
ZOLImpExpMan CsvShadow = {ftCSV, "csv", nullptr, nullptr, Import8, Import16};

class ImpExp : public zoltest::ValueTest {
 protected:
  // Runs once for the whole suite, since a second record under a taken code is refused. The
  // registry hands back the very pointer it was given, so the records need static lifetime.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ZOL_RegisterImpExp(ftXML, &Both));
    ASSERT_TRUE(ZOL_RegisterImpExp(ftADO, &NarrowOnly));
    ASSERT_TRUE(ZOL_RegisterImpExp(ftString, &WideOnly));
    ASSERT_TRUE(ZOL_RegisterImpExp(ftCSV, &CsvShadow));  // never reached: the CSV reader takes any text
  }
  void SetUp() override {
    ValueTest::SetUp();
    calls.clear();
    throwKind = 0;
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal. The returned pointer aims into the array; assigning it to dir_ copies
    // the text before the array goes away.
    char tmpl[] = "/tmp/zol_impexp_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ValueTest::TearDown();
  }
  // Writes the bytes under the test's own directory and returns the full path. Reusing a name
  // replaces the content, which the reader and failed-export tests rely on.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    DataPtrSaveToFile(path.c_str(), bytes.data(), bytes.size());
    return path;
  }
  bool Import(int ft, TObject* v, const std::string& path, void* sheet = nullptr) {
    // The flags alternate true, false, true, false, so swapping two neighbours on the way to the
    // reader would show up in the recorded call. For CSV they mean a header row and no index
    // column.
    return ZOL_ImportObj(ft, L, v, path.c_str(), sheet, reinterpret_cast<void*>(7), nullptr, true, false, true, false);
  }
  std::string dir_;
};

TEST_F(ImpExp, RegistryKeepsTheFirstRecord) {
  EXPECT_FALSE(ZOL_RegisterImpExp(ftXML, &Second));
  EXPECT_EQ(ZOL_GetRegisteredImpExp(ftXML), &Both);
  // A null record is refused and leaves the code free, so the lookup that follows still gives
  // null.
  EXPECT_FALSE(ZOL_RegisterImpExp(ftXLS2, nullptr));
  EXPECT_EQ(ZOL_GetRegisteredImpExp(ftXLS2), nullptr);
  EXPECT_EQ(ZOL_GetRegisteredImpExp(-1), nullptr);
}

TEST_F(ImpExp, ImportDispatchesWithTheArgumentsUnchanged) {
  std::string path = File("a.xml", "<x/>");
  TObject v;
  // Starting from a string makes the import replace a value that owns content, not just fill a
  // nil.
  ZOL_SetString(L, &v, "old");
  ASSERT_TRUE(Import(ftXML, &v, path, reinterpret_cast<void*>(3)));
  EXPECT_EQ(ZOL_AsInt(&v), 42);
  ASSERT_EQ(calls.size(), 1u);
  const Call& c = calls[0];
  EXPECT_EQ(c.fn, "import");
  EXPECT_EQ(c.fileType, ftXML);
  EXPECT_EQ(c.name, path);
  EXPECT_EQ(c.sheet, reinterpret_cast<void*>(3));
  EXPECT_EQ(c.r1, reinterpret_cast<void*>(7));
  EXPECT_EQ(c.r2, nullptr);
  EXPECT_TRUE(c.a);
  EXPECT_FALSE(c.b);
  EXPECT_TRUE(c.c);
  EXPECT_FALSE(c.d);
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(ImpExp, NamesConvertBetweenGbkAndUtf16) {
  // "数据" in GBK and its UTF-16 form.
  std::string gbkName = "\xCA\xFD\xBE\xDD.bin";
  std::string path = File(gbkName, "payload");
  // Converting the whole path as GBK is fine because the directory part is plain ASCII, which GBK
  // leaves unchanged.
  std::u16string wide = zolv2g::MultiToU16(path.c_str(), 0);
  TObject v;
  ASSERT_TRUE(Import(ftString, &v, path));  // only a UTF-16 function: the name is converted
  ASSERT_EQ(calls.back().fn, "importW");
  EXPECT_EQ(calls.back().name, zolv2g::U16ToUTF8FromPtr(wide.c_str(), 0));
  // The wide entry reads the file under its UTF-8 name.
  std::string utf8Path = dir_ + "/" + MultiToUTF8(gbkName.c_str(), 0);
  File(MultiToUTF8(gbkName.c_str(), 0), "payload");
  std::u16string wideUtf8 = zolv2g::UTF8ToU16(utf8Path.c_str(), 0);
  ASSERT_TRUE(ZOL_ImportObjW(ftXML, L, &v, wideUtf8.c_str(), nullptr, nullptr, nullptr, false, false, false, true));
  EXPECT_EQ(calls.back().fn, "importW");  // the UTF-16 function first
  EXPECT_EQ(ZOL_AsInt(&v), 43);
  // This record has no UTF-16 function, so the name goes back to the narrow encoding for the call,
  // although the file itself was found under its UTF-8 name. The single true flag in last place
  // must arrive as d.
  ASSERT_TRUE(ZOL_ImportObjW(ftADO, L, &v, wideUtf8.c_str(), nullptr, nullptr, nullptr, false, false, false, true));
  EXPECT_EQ(calls.back().fn, "import");
  EXPECT_EQ(calls.back().name, zolv2g::Char16ToString(wideUtf8.c_str(), 0));
  EXPECT_TRUE(calls.back().d);
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(ImpExp, FilesRefusedBeforeAnyReader) {
  TObject v;
  std::string empty = File("empty.xml", "");
  std::string big = File("big.xml", std::string(5000, 'x'));
  // The limit is global state, so it is saved here and put back before the last import of each
  // round.
  int64_t saved = ZOL_GetMaxStreamSize();
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it would wait for a writer
  const struct {
    const char* name;
    std::string path;
    int64_t limit;
  } rows[] = {{"missing", dir_ + "/none.xml", saved},
              {"empty", empty, saved},
              {"a directory", dir_, saved},
              {"a FIFO", fifo, saved},
              {"above the stream size limit", big, 4999}};
  // The XML code leads to a registered record and the CSV code to the built-in reader, so both
  // routes are shown to share the same checks.
  for (int ft : {ftXML, ftCSV}) {
    // The successful import at the end of the XML round leaves a call behind, which would spoil
    // the emptiness check of the CSV round.
    calls.clear();
    for (const auto& r : rows) {
      ZOL_SetMaxStreamSize(r.limit);
      ZOL_SetString(L, &v, "old");
      EXPECT_FALSE(Import(ft, &v, r.path)) << r.name << " " << ft;
      EXPECT_EQ(v.tag, ZOL_TNIL) << r.name;  // released first
    }
    ZOL_SetMaxStreamSize(saved);
    EXPECT_TRUE(calls.empty());
    // The same 5000 bytes that failed under a limit of 4999 pass under the saved one, so size
    // alone caused the refusal.
    EXPECT_TRUE(Import(ft, &v, big));
  }
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(ImpExp, FileReaderKeepsTheSizeItOpenedWith) {
  const std::string path = File("r.bin", "0123456789");
  zol::docs::FileReader f;
  // The second argument is the largest size accepted, and it is inclusive: 10 bytes pass with a
  // limit of 10.
  ASSERT_TRUE(f.Open(path, 10));
  EXPECT_EQ(f.Size(), 10u);
  char buf[16];
  EXPECT_EQ(f.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  File("r.bin", "0123456789abc");  // grown: read up to the first size
  // The file now has 13 bytes, but 4 of the first 10 are already consumed, so 6 come back although
  // the buffer has room for 16. The next read gives 0, the normal end.
  EXPECT_EQ(f.Read(buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);
  // Opening again on the same object starts from the beginning with the new size of 13.
  ASSERT_TRUE(f.Open(path, 13));
  EXPECT_EQ(f.Read(buf, 2), 2);
  ASSERT_EQ(truncate(path.c_str(), 5), 0);  // shrunk: the rest is missing
  // After 2 of 13 bytes the reader still expects 11, but the file ends at 5. It reports -1 instead
  // of handing over the 3 that are left, so a shortened file can't pass for a complete one.
  EXPECT_EQ(f.Read(buf, sizeof buf), -1);
  // Five bytes exceed the limit of 4. The failed open also drops the earlier file, so the read
  // after it gives -1.
  EXPECT_FALSE(f.Open(path, 4));
  EXPECT_EQ(f.Read(buf, sizeof buf), -1);  // not open
}

TEST_F(ImpExp, CodesWithoutReaderGiveFalseAndNil) {
  std::string path = File("x.bin", "bytes");
  TObject v;
  for (int ft : {int(ftXLS), int(ftXLS2), int(ftXLS3), 9, -1}) {
    // An integer is set each round so that the nil afterwards shows the result was cleared, even
    // for a code that nothing can read.
    ZOL_SetInt(L, &v, 5);
    EXPECT_FALSE(Import(ft, &v, path)) << ft;
    EXPECT_EQ(v.tag, ZOL_TNIL) << ft;
  }
  EXPECT_FALSE(ZOL_ExportObj(ftXLS2, L, &v, (dir_ + "/o.bin").c_str(), nullptr, false, false));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ImpExp, StreamFilesBothWays) {
  TObject v, back;
  Hash* h = ZOL_ForceTable(L, &v, 2);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "k"), "\xD6\xD0");
  // A string key and an integer key exercise both kinds, and 0.1 has no exact binary form, so a
  // loss of precision in the format could show in the text comparison.
  ZOL_SetReal(L, ZOL_HashSetInt(L, h, 3), 0.1);
  std::string path = dir_ + "/deep/er/v.stm";  // directories are created
  ASSERT_TRUE(ZOL_ExportObj(ftStream, L, &v, path.c_str(), nullptr, false, false));
  ASSERT_TRUE(Import(ftStream, &back, path));
  EXPECT_EQ(Text(&v), Text(&back));
  // From memory: the same bytes, result not released first.
  std::string bytes;
  ASSERT_TRUE(zol::docs::ReadWholeFile(path, bytes, 1 << 20));
  TObject mem;
  EXPECT_TRUE(ZOL_ImportObjFromMem(ftStream, L, &mem, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, false,
                                   false, false, false));
  EXPECT_EQ(Text(&v), Text(&mem));
  ZOL_SetInt(L, &mem, 9);
  // XML has a registered record, yet the memory entry does not consult it. Unlike the file entry,
  // it leaves the old result in place when it refuses.
  EXPECT_FALSE(ZOL_ImportObjFromMem(ftXML, L, &mem, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, false, false,
                                    false, false));
  EXPECT_EQ(ZOL_AsInt(&mem), 9);  // untouched for a code without a built-in reader
  // A UTF-16 name writes the same file.
  std::u16string wide = zolv2g::UTF8ToU16((dir_ + "/w.stm").c_str(), 0);
  ASSERT_TRUE(ZOL_ExportObjW(ftStream, L, &v, wide.c_str(), nullptr, false, false));
  std::string wideBytes;
  ASSERT_TRUE(zol::docs::ReadWholeFile(dir_ + "/w.stm", wideBytes, 1 << 20));
  EXPECT_EQ(wideBytes, bytes);
  for (TObject* o : {&v, &back, &mem}) ZOL_FreeObjectContent(L, o);
}

TEST_F(ImpExp, StreamReaderFailureFallsThroughToTheRegistry) {
  std::string path = File("bad.stm", std::string("\x05\xFF\xFF\xFF\x7F", 5));
  TObject v;
  EXPECT_FALSE(Import(ftStream, &v, path));  // no record under code 2
  // Must come after the failed import: with the record in place from the start, nothing would show
  // that the built-in reader had refused these bytes by itself.
  ASSERT_TRUE(ZOL_RegisterImpExp(ftStream, &StreamFallback));
  EXPECT_TRUE(Import(ftStream, &v, path));
  EXPECT_EQ(calls.back().fileType, ftStream);
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(ImpExp, ExportDispatch) {
  TObject v;
  ZOL_SetInt(L, &v, 1);
  std::string path = dir_ + "/a/b/c.xml";
  ASSERT_TRUE(ZOL_ExportObj(ftXML, L, &v, path.c_str(), nullptr, true, false));
  EXPECT_EQ(calls.back().fn, "export");
  EXPECT_EQ(calls.back().name, path);
  EXPECT_TRUE(calls.back().a);
  EXPECT_FALSE(calls.back().b);
  struct stat st;
  EXPECT_EQ(stat((dir_ + "/a/b").c_str(), &st), 0);  // created before the writer ran
  std::u16string wide = zolv2g::UTF8ToU16(path.c_str(), 0);
  ASSERT_TRUE(ZOL_ExportObjW(ftXML, L, &v, wide.c_str(), nullptr, false, true));
  EXPECT_EQ(calls.back().fn, "exportW");
  // The narrow entry finds no narrow writer in this record and converts the name for the UTF-16
  // one. The ADO export below goes the opposite way.
  ASSERT_TRUE(ZOL_ExportObj(ftString, L, &v, path.c_str(), nullptr, false, false));
  EXPECT_EQ(calls.back().fn, "exportW");
  ASSERT_TRUE(ZOL_ExportObjW(ftADO, L, &v, wide.c_str(), nullptr, false, false));
  EXPECT_EQ(calls.back().fn, "export");
}

TEST_F(ImpExp, DirectoriesComeEvenWhenTheExportFails) {
  TObject v;
  ZOL_SetInt(L, &v, 1);
  std::string path = dir_ + "/x/y/z.none";
  // No writer exists for this code, so the call fails, but the parent directories are made before
  // that is found out.
  EXPECT_FALSE(ZOL_ExportObj(ftXLS3, L, &v, path.c_str(), nullptr, false, false));
  struct stat st;
  EXPECT_EQ(stat((dir_ + "/x/y").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ImpExp, StreamExportFailuresLeaveNoFile) {
  // A table that holds itself cannot be encoded.
  TObject v;
  Hash* h = ZOL_ForceTable(L, &v, 2);
  TObject* self = ZOL_HashSetInt(L, h, 1);
  *self = zoltest::RawValue(ZOL_THASH, 0, 0, ZOL_OWN_BORROWED);
  // The slot points back at the table that contains it, and its borrowed mark means it holds no
  // ownership of that table.
  self->value.h = h;
  std::string path = dir_ + "/s.stm";
  EXPECT_FALSE(ZOL_ExportObj(ftStream, L, &v, path.c_str(), nullptr, false, false));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // Nor is a file that exists touched.
  File("s.stm", "known bytes");
  // The encoding has to fail before the target is opened for writing, or the earlier content would
  // already be lost.
  EXPECT_FALSE(ZOL_ExportObj(ftStream, L, &v, path.c_str(), nullptr, false, false));
  std::string kept;
  ASSERT_TRUE(zol::docs::ReadWholeFile(path, kept, 1 << 20));
  EXPECT_EQ(kept, "known bytes");
  // Breaks the cycle before the next assignment to v releases the table.
  self->tag = ZOL_TNIL;
  // A directory where the file should be: false, not an exception.
  ZOL_SetInt(L, &v, 1);
  EXPECT_FALSE(ZOL_ExportObj(ftStream, L, &v, dir_.c_str(), nullptr, false, false));
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(ImpExp, ExceptionsOfManagersBecomeFalse) {
  std::string path = File("t.xml", "<x/>");
  TObject v;
  for (int kind : {1, 2}) {
    // Each kind goes through all four file entries, narrow and UTF-16, import and export, since
    // each needs its own guard against exceptions.
    throwKind = kind;
    EXPECT_FALSE(Import(ftXML, &v, path)) << kind;
    std::u16string wide = zolv2g::UTF8ToU16(path.c_str(), 0);
    EXPECT_FALSE(ZOL_ImportObjW(ftXML, L, &v, wide.c_str(), nullptr, nullptr, nullptr, false, false, false, false));
    EXPECT_FALSE(ZOL_ExportObj(ftXML, L, &v, path.c_str(), nullptr, false, false));
    EXPECT_FALSE(ZOL_ExportObjW(ftXML, L, &v, wide.c_str(), nullptr, false, false));
  }
  throwKind = 0;
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(ImpExp, CsvFilesBothWays) {
  // The flags go to the reader in the manager's order: headerRow, then indexColumn.
  std::string path = File("t.csv", "INDEX,a\r\nk,1\r\n");
  TObject v;
  ASSERT_TRUE(ZOL_ImportObj(ftCSV, L, &v, path.c_str(), nullptr, nullptr, nullptr, true, false, false, false));
  // With a header and no index column, rows are keyed from 0 and columns by the header text, so
  // the 1 sits at row 0 under "a".
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, ZOL_HashGetInt(v.value.h, 0)->value.h, "a")), 1);
  // With the flags swapped, the first column gives the row keys and the header line becomes an
  // ordinary row. Row "k" then has integer column keys, hence no string entries.
  ASSERT_TRUE(ZOL_ImportObj(ftCSV, L, &v, path.c_str(), nullptr, nullptr, nullptr, false, true, false, false));
  EXPECT_EQ(ZOL_HashGetSZString(L, v.value.h, "k")->value.h->strCount, 0);  // column keys 0..: no header
  // The third flag collapses a single value column: "k" maps straight to 1 instead of to a row
  // table holding it.
  ASSERT_TRUE(ZOL_ImportObj(ftCSV, L, &v, path.c_str(), nullptr, nullptr, nullptr, true, true, true, false));
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, v.value.h, "k")), 1);
  std::string bytes = "k,1\n";
  ASSERT_TRUE(ZOL_ImportObjFromMem(ftCSV, L, &v, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, false, true,
                                   true, false));
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, v.value.h, "k")), 1);
  EXPECT_TRUE(calls.empty());
  // Export and import give the same table back.
  std::string out = dir_ + "/sub/out.csv";
  ASSERT_TRUE(ZOL_ExportObj(ftCSV, L, &v, out.c_str(), nullptr, true, true));
  std::string written;
  ASSERT_TRUE(zol::docs::ReadWholeFile(out, written, 1 << 20));
  // Both export flags are on, so there is a header line and a key column. The collapsed value has
  // no column name of its own, and SINGLEARRAY stands in the header for it.
  EXPECT_EQ(written, "INDEX,SINGLEARRAY\r\nk,1\r\n");
  std::u16string wide = zolv2g::UTF8ToU16(out.c_str(), 0);
  TObject back;
  ASSERT_TRUE(ZOL_ImportObjW(ftCSV, L, &back, wide.c_str(), nullptr, nullptr, nullptr, true, true, true, false));
  EXPECT_EQ(Text(&back), Text(&v));
  // With both flags off, the header and the key column go away and the bare value remains,
  // replacing the longer file written before.
  ASSERT_TRUE(ZOL_ExportObjW(ftCSV, L, &v, wide.c_str(), nullptr, false, false));
  ASSERT_TRUE(zol::docs::ReadWholeFile(out, written, 1 << 20));
  EXPECT_EQ(written, "1\r\n");
  EXPECT_TRUE(calls.empty());
  // A missing or empty file never reaches a reader.
  EXPECT_FALSE(ZOL_ImportObj(ftCSV, L, &v, File("e.csv", "").c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0));
  EXPECT_FALSE(ZOL_ImportObj(ftCSV, L, &v, (dir_ + "/no.csv").c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0));
  EXPECT_EQ(v.tag, ZOL_TNIL);
  EXPECT_TRUE(calls.empty());
  ZOL_FreeObjectContent(L, &back);
}

TEST_F(ImpExp, CsvExportRefusals) {
  TObject v;
  Hash* h = ZOL_ForceTable(L, &v, 2);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 1), 2);
  std::string out = dir_ + "/o.csv";
  // The array gives the row order. With two rows the valid indexes are 0 and 1, so the 2 makes the
  // export fail.
  int bad[] = {0, 2};
  EXPECT_FALSE(ZOL_ExportObj(ftCSV, L, &v, out.c_str(), bad, true, true));
  EXPECT_NE(access(out.c_str(), F_OK), 0);  // refused before the file was made
  std::string written;
  // Row 1 comes first, then row 0. Without a header but with the key column, that gives "1,2"
  // followed by "0,1".
  int good[] = {1, 0};
  ASSERT_TRUE(ZOL_ExportObj(ftCSV, L, &v, out.c_str(), good, false, true));
  ASSERT_TRUE(zol::docs::ReadWholeFile(out, written, 1 << 20));
  EXPECT_EQ(written, "1,2\r\n0,1\r\n");
  // A directory where the file should be, and a value with no rows.
  EXPECT_FALSE(ZOL_ExportObj(ftCSV, L, &v, dir_.c_str(), nullptr, false, false));
  TObject n;
  // A nil value counts as a successful export of nothing: the file written above is cut down to
  // zero bytes, not left as it was.
  ASSERT_TRUE(ZOL_ExportObj(ftCSV, L, &n, out.c_str(), nullptr, false, false));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(calls.empty());
  ZOL_FreeObjectContent(L, &v);
}

}  // namespace
