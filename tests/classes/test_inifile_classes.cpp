// The INI classes and their C API: the differences between the file-backed
// and in-memory classes, the alternate file, typed values, hexadecimal byte
// data, dates in the owner's format, and the script factories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/classes/inifile_capi.h"
#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/stringlist.h"
#include "runtime/text/format_settings.h"
#include "runtime/value/state_format.h"
#include "runtime/base/alloc.h"
#include "runtime/services/stream_classes.h"
#include "support/file_bytes.h"
#include "support/string_list_items.h"
#include "support/tempdir.h"

namespace {

using zoltest::FileBytes;
using zoltest::Items;
using zoltest::TempDir;
using zoltest::WriteFileBytes;

using Strings = std::vector<std::string>;

// Runs the INI classes over small texts and compares what they return and what they leave on disk.
// Both() loads one text into a TIniFile on path_ and into a TMemIniFile, and several tests then
// loop over the two through a TIniFile pointer, so one list of expectations covers both. Other
// tests build their own objects, among them a TAlterIniFile with a second file behind the first,
// or go through the C API. Each test gets a new fixture, so nothing written in one is seen in the
// next.
class IniClassesTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.Path("c.ini"); }
  // The same content as a file object and as a model in memory.
  void Both(const std::string& text) {
    WriteFileBytes(path_, text);
    file_.reset(new TIniFile(nullptr, path_.c_str()));
    mem_.reset(new TMemIniFile(nullptr));
    TStringList lines(nullptr);
    // The text must be empty or end in a newline: without one, find returns npos, npos + 1 wraps
    // to 0 and the loop starts over. For "[B]\none=7\n" the ends are 3 and 9, giving "[B]" and
    // "one=7", and start reaches the size, 10.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      lines.Add(text.substr(start, end - start));
      start = end + 1;
    }
    // The list dies when Both returns, so the tests that read mem_ later rely on the model keeping
    // its own lines.
    mem_->SetStrings(&lines);
  }
  // Declared first and so destroyed last: the folder outlives the objects that work on a file in
  // it.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<TIniFile> file_;
  std::unique_ptr<TMemIniFile> mem_;
};

TEST_F(IniClassesTest, FileAndMemoryClassesDifferAsDocumented) {
  // Each line is an edge case: a key with a trailing blank, a line without a name, a section
  // holding just a comment, a number with letters behind it, an empty value, and words for
  // booleans.
  Both("[S]\nA = 1\nb=2\n=skip\n[H]\n; c\n[N]\ni=12abc\nj=-5\ne=\nt=TRUE\nno=no\nz=0\n");
  for (TIniFile* ini : {file_.get(), static_cast<TIniFile*>(mem_.get())}) {
    SCOPED_TRACE(ini == file_.get() ? "file" : "memory");
    EXPECT_FALSE(ini->SectionExists("missing"));
    EXPECT_TRUE(ini->SectionExists("s"));
    TStringList list(nullptr);
    ini->ReadSection("S", &list);
    // The line "=skip" has an empty name and is left out of the key list, though ReadSectionValues
    // below still returns it.
    EXPECT_EQ(Items(list), (Strings{"A ", "b"}));
    EXPECT_TRUE(ini->ValueExists("S", "B"));
    EXPECT_FALSE(ini->ValueExists("S", "A")) << "the key is 'A ' with its blank";
    // "12abc" gives the default 7, not 12: the whole value must be a number. The empty value of
    // "e" below gives the default too.
    EXPECT_EQ(ini->ReadInteger("N", "i", 7), 7);
    EXPECT_EQ(ini->ReadInteger("N", "j", 7), -5);
    EXPECT_EQ(ini->ReadInteger("N", "e", 7), 7);
    EXPECT_TRUE(ini->ReadBoolean("N", "t", false));
    // "no" is not a known word, so the default comes back. Asking with true and then with false
    // proves it, where one call alone could pass by chance.
    EXPECT_TRUE(ini->ReadBoolean("N", "no", true));
    EXPECT_FALSE(ini->ReadBoolean("N", "no", false));
    EXPECT_FALSE(ini->ReadBoolean("N", "z", true));
    // A null default reads as an empty string.
    EXPECT_EQ(ini->ReadString("N", "absent", nullptr), "");
    EXPECT_EQ(ini->ReadString("N", "absent", "d"), "d");
  }
  // A header alone: no section for the file class, one for the model.
  EXPECT_FALSE(file_->SectionExists("H"));
  EXPECT_TRUE(mem_->SectionExists("h"));
  // Section values: the file class appends, the model replaces.
  TStringList list(nullptr);
  // The "x" is a marker: it survives a call that appends and disappears in one that replaces.
  list.Add("x");
  file_->ReadSectionValues("S", &list);
  EXPECT_EQ(Items(list), (Strings{"x", "A = 1", "b=2", "=skip"}));
  // For a missing section even the file class empties the list, although it appends for one that
  // exists.
  file_->ReadSectionValues("missing", &list);
  EXPECT_EQ(Items(list), Strings{});
  list.Add("x");
  mem_->ReadSectionValues("S", &list);
  EXPECT_EQ(Items(list), (Strings{"A = 1", "b=2", "=skip"}));
  // Section names: the file class clears, the model appends.
  list.Clear();
  list.Add("x");
  file_->ReadSections(&list);
  // The names come sorted, not in the file's order S, H, N. H is listed although SectionExists
  // denies it for this class.
  EXPECT_EQ(Items(list), (Strings{"H", "N", "S"}));
  list.Clear();
  list.Add("x");
  mem_->ReadSections(&list);
  EXPECT_EQ(Items(list), (Strings{"x", "H", "N", "S"}));
}

TEST_F(IniClassesTest, TypedWritesAndReads) {
  Both("");
  for (TIniFile* ini : {file_.get(), static_cast<TIniFile*>(mem_.get())}) {
    // This is -(2^53 + 1), which a double cannot hold, so a detour through floating point on
    // either road would change the last digit.
    EXPECT_TRUE(ini->WriteInteger("T", "big", -9007199254740993LL));
    EXPECT_EQ(ini->ReadString("T", "big", ""), "-9007199254740993");
    EXPECT_EQ(ini->ReadInteger("T", "big", 0), -9007199254740993LL);
    EXPECT_TRUE(ini->WriteFloat("T", "f", 0.1));
    EXPECT_EQ(ini->ReadString("T", "f", ""), "0.1");
    EXPECT_EQ(ini->ReadFloat("T", "f", 0), 0.1);
    // Written as text to show that ReadFloat knows the word. The check takes an infinity of either
    // sign.
    EXPECT_TRUE(ini->WriteString("T", "inf", "-INF"));
    EXPECT_TRUE(std::isinf(ini->ReadFloat("T", "inf", 0)));
    EXPECT_TRUE(ini->WriteBoolean("T", "b", true));
    EXPECT_EQ(ini->ReadString("T", "b", ""), "1");
    // Refused writes say so and change nothing.
    EXPECT_FALSE(ini->WriteString("T", "b", "0\n[X]"));
    // Stored as "k=v=0", this would load back as key "k" with the value "v=0".
    EXPECT_FALSE(ini->WriteString("T", "k=v", "0"));
    EXPECT_EQ(ini->ReadString("T", "b", ""), "1");
    EXPECT_TRUE(ini->DeleteKey("T", "b"));
    EXPECT_EQ(ini->ReadString("T", "b", "gone"), "gone");
    EXPECT_TRUE(ini->EraseSection("T"));
    EXPECT_EQ(ini->ReadString("T", "f", "gone"), "gone");
  }
  // T was the sole section, so erasing it leaves a file of no bytes.
  EXPECT_EQ(FileBytes(path_), "");
}

TEST_F(IniClassesTest, DatesFollowTheShortFormat) {
  TFormatSettings* fs = ZOL_GetGFormat(nullptr);
  // The settings reach beyond this test, so a copy is put back at the end. The checks here are
  // EXPECT and not ASSERT, because an ASSERT that fails would return before that.
  TFormatSettings saved = *fs;
  fs->ShortDateFormat = "yyyy-mm-dd";
  Both("[D]\nbad=2024-01-31x\n");
  // Dates are days counted from 1899-12-30, with the time of day as the fraction: 0.5 is noon and
  // 0.75 is 18:00.
  const double jan31 = 45322;  // 2024-01-31
  for (TIniFile* ini : {file_.get(), static_cast<TIniFile*>(mem_.get())}) {
    // The half day is dropped: the text holds the date alone, and ReadDate gives back jan31
    // without the fraction.
    EXPECT_TRUE(ini->WriteDate("D", "d", jan31 + 0.5));
    EXPECT_EQ(ini->ReadString("D", "d", ""), "2024-01-31");
    EXPECT_EQ(ini->ReadDate("D", "d", -1), jan31);
    // The trailing "x" spoils the whole value, so the default comes back and not the date before
    // it.
    EXPECT_EQ(ini->ReadDate("D", "bad", -1), -1);
    EXPECT_TRUE(ini->WriteDateTime("D", "m", jan31));
    EXPECT_EQ(ini->ReadString("D", "m", ""), "2024-01-31") << "no time at midnight";
    EXPECT_TRUE(ini->WriteDateTime("D", "t", jan31 + 0.75));
    EXPECT_EQ(ini->ReadDateTime("D", "t", -1), jan31 + 0.75);
    EXPECT_TRUE(ini->WriteTime("D", "h", 0.75));
    EXPECT_EQ(ini->ReadTime("D", "h", -1), 0.75);
    EXPECT_EQ(ini->ReadTime("D", "absent", -1), -1);
  }
  *fs = saved;
}

TEST_F(IniClassesTest, BinaryDataAsHexadecimal) {
  // "007F80FFA" has nine digits: four pairs make four bytes and the odd last digit is dropped.
  // "0g12" holds a character that is no digit and "7" is less than a pair, so both give 0 bytes.
  Both("[B]\nmixed=007F80FFA\nbad=0g12\none=7\n");
  for (TIniFile* ini : {file_.get(), static_cast<TIniFile*>(mem_.get())}) {
    TMemoryStream in;
    const unsigned char bytes[] = {0, 1, 2, 0x00, 0x7F, 0x80, 0xFF, 'a', 'b', 'c'};
    in.Write(bytes, sizeof bytes);
    // Writing starts at the stream's position, so the bytes 0, 1, 2 are skipped and the seven from
    // 0x00 on become 14 digits. The position is 3 again afterwards, not at the end.
    in.SetPosition(3);
    EXPECT_TRUE(ini->WriteBinaryStream("B", "tail", &in));
    EXPECT_EQ(in.GetPosition(), 3);
    EXPECT_EQ(ini->ReadString("B", "tail", ""), "007f80ff616263");
    TMemoryStream out;
    EXPECT_EQ(ini->ReadBinaryStream("B", "mixed", &out), 4);
    // The lengths are given because the first byte is zero and would end a C string at once.
    EXPECT_EQ(std::string(static_cast<char*>(out.Memory()), 4), std::string("\x00\x7F\x80\xFF", 4));
    EXPECT_EQ(ini->ReadBinaryStream("B", "bad", &out), 0);
    EXPECT_EQ(ini->ReadBinaryStream("B", "one", &out), 0);
    EXPECT_EQ(ini->ReadBinaryStream("B", "absent", &out), 0);
    TMemoryStream empty;
    // An empty stream still stores the key, with an empty value: the read below returns "" and not
    // its default "x".
    EXPECT_TRUE(ini->WriteBinaryStream("B", "empty", &empty));
    EXPECT_EQ(ini->ReadString("B", "empty", "x"), "");
  }
  // Above 10 MiB: the integer 255, nothing written.
  TMemoryStream huge;
  // One byte above the limit: 10 * 1024 * 1024 + 1. The position is set to 0 so that all of it
  // lies ahead of the write.
  huge.SetSize(10485761);
  huge.SetPosition(0);
  try {
    file_->WriteBinaryStream("B", "huge", &huge);
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 255);
  }
  EXPECT_EQ(file_->ReadString("B", "huge", "absent"), "absent");
  // Exactly 10 MiB goes through the file and back.
  huge.SetSize(10485760);
  // Marks spread through the data make a lost or shifted block show in the comparison. At i = 4093
  // the byte is 28651 mod 256 = 235.
  for (int64_t i = 0; i < 10485760; i += 4093) {
    huge.SetPosition(i);
    unsigned char b = static_cast<unsigned char>(i * 7);
    huge.Write(&b, 1);
  }
  // The last mark left the position near the end, and without this just the few bytes behind it
  // would be written.
  huge.SetPosition(0);
  EXPECT_TRUE(file_->WriteBinaryStream("B", "huge", &huge));
  // A second object on the same path, so that the data must come from the file and not from
  // anything file_ holds.
  TIniFile again(nullptr, path_.c_str());
  TMemoryStream back;
  EXPECT_EQ(again.ReadBinaryStream("B", "huge", &back), 10485760);
  EXPECT_EQ(std::memcmp(back.Memory(), huge.Memory(), 10485760), 0);
}

TEST_F(IniClassesTest, LongSectionsAndValuesComeBackWhole) {
  // More than the 512 KiB a first buffer would hold, in lines and in one value.
  std::string text = "[S]\n", value(600000, 'v');
  Strings lines;
  for (int i = 0; i < 7000; ++i) {
    lines.push_back("key" + std::to_string(i) + "=" + std::string(90, 'a' + i % 26));
    text += lines.back() + "\n";
  }
  text += "long=" + value + "\n";
  lines.push_back("long=" + value);
  WriteFileBytes(path_, text);
  TIniFile ini(nullptr, path_.c_str());
  TStringList list(nullptr);
  ini.ReadSectionValues("S", &list);
  EXPECT_EQ(Items(list), lines);
  EXPECT_EQ(ini.ReadString("S", "long", ""), value);
}

TEST_F(IniClassesTest, WritesSayWhetherTheValueWasStored) {
  // A file beneath a plain file can never be made, not even by root.
  WriteFileBytes(path_, "x");
  std::string under = path_ + "/u.ini";
  // Making the object succeeds; the impossible path shows at the first write, and the typed writes
  // pass that failure on.
  TIniFile ini(nullptr, under.c_str());
  EXPECT_FALSE(ini.WriteString("S", "k", "v"));
  EXPECT_FALSE(ini.WriteInteger("S", "i", 1));
  EXPECT_FALSE(ini.WriteDate("S", "d", 45322));
  // The alternate file could be made here, but values go to the main file, so its failure decides
  // the result.
  TAlterIniFile alter(nullptr, under.c_str(), dir_.Path("alt.ini").c_str());
  EXPECT_FALSE(alter.WriteString("S", "k", "v"));
  EXPECT_EQ(FileBytes(path_), "x");
  // Lines that would not load back as written are refused by all three.
  TIniFile file(nullptr, dir_.Path("ok.ini").c_str());
  // Shares ok.ini with the object above. Both store the same key there, and the file must still
  // end with one line for it.
  TAlterIniFile both(nullptr, dir_.Path("ok.ini").c_str(), dir_.Path("alt.ini").c_str());
  TMemIniFile mem(nullptr);
  for (TIniFile* target : {&file, static_cast<TIniFile*>(&both), static_cast<TIniFile*>(&mem)}) {
    EXPECT_TRUE(target->WriteString("S", "k", "v"));
    // Each row spoils one part. With the key "k=" the line would be "k==v" and load back as key
    // "k" with the value "=v".
    static const struct {
      const char *section, *key, *value;
    } kRefused[] = {{"S\n", "k", "v"}, {"S", "[k", "v"}, {"S", "k]", "v"}, {"S", "k=", "v"}, {"S", "k", "v\r"}};
    for (const auto& w : kRefused)
      EXPECT_FALSE(target->WriteString(w.section, w.key, w.value)) << w.section << "/" << w.key;
    EXPECT_EQ(target->ReadString("S", "k", ""), "v");
  }
  EXPECT_EQ(FileBytes(dir_.Path("ok.ini")), "[S]\nk=v\n");
}

TEST_F(IniClassesTest, AlternateFileBehindTheMain) {
  std::string alt = dir_.Path("alt.ini");
  WriteFileBytes(path_, "[S]\nk=1\n");
  WriteFileBytes(alt, "[S]\nk=2\nj=3\n[A]\nonly=1\n");
  TAlterIniFile ini(nullptr, path_.c_str(), alt.c_str());
  // Both files have k, and the main file's 1 hides the alternate's 2. j is absent from the main
  // file, so the next read falls through to the alternate.
  EXPECT_EQ(ini.ReadString("S", "k", "-"), "1");
  EXPECT_EQ(ini.ReadString("S", "j", "-"), "3");
  EXPECT_EQ(ini.ReadString("S", "none", "-"), "-");
  TStringList list(nullptr);
  ini.ReadSection("S", &list);
  // The main file's keys come first, then those the alternate adds; k is in both and listed once.
  EXPECT_EQ(Items(list), (Strings{"k", "j"}));
  EXPECT_TRUE(ini.ValueExists("s", "J"));
  // The list still holds k and j, and they are gone afterwards: this class clears it before
  // filling it.
  ini.ReadSections(&list);
  EXPECT_EQ(Items(list), (Strings{"S", "A"}));
  EXPECT_FALSE(ini.SectionExists("A")) << "the main file only";
  // A deletion goes to both files; a value to the main one only.
  EXPECT_TRUE(ini.DeleteKey("S", "j"));
  EXPECT_EQ(ini.ReadString("S", "j", "-"), "-");
  EXPECT_EQ(FileBytes(alt), "[S]\nk=2\n[A]\nonly=1\n");
  EXPECT_TRUE(ini.WriteString("S", "j", "4"));
  // A new key goes right after the header, so j comes before k.
  EXPECT_EQ(FileBytes(path_), "[S]\nj=4\nk=1\n");
  EXPECT_EQ(FileBytes(alt), "[S]\nk=2\n[A]\nonly=1\n");
  EXPECT_TRUE(ini.EraseSection("A"));
  EXPECT_EQ(FileBytes(alt), "[S]\nk=2\n");
  // The same name twice: no alternate. No alternate name: an empty one behind.
  TAlterIniFile same(nullptr, path_.c_str(), path_.c_str());
  EXPECT_EQ(same.AlterFile, nullptr);
  // Without a name the object behind is still there: reads find nothing in it, and deletions
  // succeed all the same.
  TAlterIniFile none(nullptr, path_.c_str(), nullptr);
  ASSERT_NE(none.AlterFile, nullptr);
  EXPECT_EQ(none.ReadString("S", "j", "-"), "4");
  EXPECT_EQ(none.ReadString("A", "only", "-"), "-");
  EXPECT_TRUE(none.DeleteKey("S", "j"));
  EXPECT_EQ(FileBytes(path_), "[S]\nk=1\n");
  // The first write makes the main file's directory.
  std::string deep = dir_.Path("a/b/main.ini");
  TAlterIniFile fresh(nullptr, deep.c_str(), alt.c_str());
  // The main file and its folders do not exist yet, so the read is answered by the alternate.
  EXPECT_EQ(fresh.ReadString("S", "k", "-"), "2");
  EXPECT_TRUE(fresh.WriteString("S", "n", "5"));
  EXPECT_TRUE(fresh.DirEnsured);
  EXPECT_EQ(FileBytes(deep), "[S]\nn=5\n");
}

TEST_F(IniClassesTest, MemoryModelFromAndToLists) {
  TMemIniFile mem(nullptr);
  TStringList items(nullptr);
  items.Add("[S]");
  items.Add("a=1");
  items.Add("[T]\r");
  // Because "[T]\r" opened no section, this item belongs to S.
  items.Add("b=2\nc=3");
  mem.SetStrings(&items);
  EXPECT_EQ(mem.ReadString("s", "A", "-"), "1");
  EXPECT_FALSE(mem.SectionExists("T")) << "'[T]' CR is no header";
  EXPECT_EQ(mem.ReadString("S", "b", "-"), "2\nc=3") << "an item is one line";
  mem.SetCaseSensitive(true);
  mem.SetStrings(&items);
  // The same items under the new rule: "s" no longer finds "[S]", while the exact spelling below
  // does.
  EXPECT_EQ(mem.ReadString("s", "a", "-"), "-");
  EXPECT_EQ(mem.ReadString("S", "a", "-"), "1");
  mem.SetCaseSensitive(false);
  mem.Clear();
  EXPECT_TRUE(mem.WriteString("S", "x", "1"));
  EXPECT_TRUE(mem.WriteString("S", "y", "2"));
  TStringList out(nullptr);
  // A line break other than the default, to show that it neither joins nor splits the items.
  out.SetLineBreak("\r\n");
  out.Add("old");
  mem.GetStrings(&out);
  // "old" is gone because GetStrings replaces the list's content, and y precedes x because the
  // newer key goes right after the header.
  EXPECT_EQ(Items(out), (Strings{"[S]", "y=2", "x=1"})) << "one item per line whatever the line break";
  EXPECT_TRUE(mem.EraseSection("S"));
  mem.GetStrings(&out);
  EXPECT_EQ(Items(out), Strings{});
}

TEST_F(IniClassesTest, CApiOnAllThreeClasses) {
  WriteFileBytes(path_, "[S]\nk=v\n");
  std::string alt = dir_.Path("alt.ini");
  WriteFileBytes(alt, "[S]\nj=w\n");
  // The order matters below: objects[2] is the memory model. The first two work on the same main
  // file, so each round has to leave it as it found it, which erasing section C does.
  TIniFile* objects[] = {ZOL_IniFileCreate(nullptr, path_.c_str()),
                         ZOL_AlterIniFileCreate(nullptr, path_.c_str(), alt.c_str()), new TMemIniFile(nullptr)};
  for (TIniFile* ini : objects) {
    // The caller owns the returned string and releases it with ZOL_Free, even when it is empty.
    char* s = ZOL_IniFileReadString(nullptr, ini, "S", "absent", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    ZOL_Free(s);
    EXPECT_EQ(ZOL_IniFileReadInteger(nullptr, ini, "S", "absent", -1), -1);
    EXPECT_TRUE(ZOL_IniFileWriteInteger(nullptr, ini, "C", "i", 42));
    EXPECT_EQ(ZOL_IniFileReadInteger(nullptr, ini, "C", "i", 0), 42);
    EXPECT_TRUE(ZOL_IniFileWriteBool(nullptr, ini, "C", "b", true));
    EXPECT_TRUE(ZOL_IniFileReadBool(nullptr, ini, "C", "b", false));
    EXPECT_TRUE(ZOL_IniFileWriteFloat(nullptr, ini, "C", "f", 2.5));
    EXPECT_EQ(ZOL_IniFileReadFloat(nullptr, ini, "C", "f", 0), 2.5);
    EXPECT_TRUE(ZOL_IniFileWriteString(nullptr, ini, "C", "s", "text"));
    s = ZOL_IniFileReadString(nullptr, ini, "C", "s", nullptr);
    EXPECT_STREQ(s, "text");
    ZOL_Free(s);
    EXPECT_TRUE(ZOL_IniFileSectionExists(nullptr, ini, "C"));
    // Finds the key written as "s": the test is blind to case.
    EXPECT_TRUE(ZOL_IniFileValueExists(nullptr, ini, "C", "S"));
    // New keys go right after the header.
    TStringList list(nullptr);
    ZOL_IniFileReadSection(nullptr, ini, "C", &list);
    EXPECT_EQ(Items(list), (Strings{"s", "f", "b", "i"}));
    // Emptied before the calls because the classes differ in whether they clear or append.
    list.Clear();
    ZOL_IniFileReadSectionValues(nullptr, ini, "C", &list);
    EXPECT_EQ(Items(list), (Strings{"s=text", "f=2.5", "b=1", "i=42"}));
    list.Clear();
    ZOL_IniFileReadSections(nullptr, ini, &list);
    // The file objects also see the section S already on disk, and the alternate's S merges with
    // it. The model started empty and knows just C.
    EXPECT_EQ(Items(list), ini == objects[2] ? Strings{"C"} : (Strings{"C", "S"}));
    TMemoryStream bin;
    bin.Write("\x01\xFE", 2);
    bin.SetPosition(0);
    EXPECT_TRUE(ZOL_IniFileWriteBinaryStream(nullptr, ini, "C", "h", &bin));
    TMemoryStream back;
    EXPECT_EQ(ZOL_IniFileReadBinaryStream(nullptr, ini, "C", "h", &back), 2);
    EXPECT_TRUE(ZOL_IniFileDeleteKey(nullptr, ini, "C", "h"));
    EXPECT_TRUE(ZOL_IniFileEraseSection(nullptr, ini, "C"));
    EXPECT_FALSE(ZOL_IniFileSectionExists(nullptr, ini, "C"));
  }
  // The model touched no file.
  EXPECT_EQ(FileBytes(path_), "[S]\nk=v\n");
  EXPECT_EQ(FileBytes(alt), "[S]\nj=w\n");
  for (TIniFile* ini : objects) ZOL_IniFileDelete(nullptr, ini);
  // Deleting null is allowed and does nothing.
  ZOL_IniFileDelete(nullptr, nullptr);
}

// GBK characters whose trail bytes differ only where ASCII letters differ in
// case (乤/丄, 癮/癆, 謟/諾) are names of their own in every class and every
// road: writes, reads, deletions, existence tests, section and key lists and
// the alternate file's merge; ASCII names stay one name in two cases except in
// a case-sensitive model, and the existence tests stay case-blind there.
TEST_F(IniClassesTest, GbkNamesStayApartThroughEveryClass) {
  // The two names of a pair differ by 0x20 in one or more bytes, as ASCII cases do. The flag marks
  // the pair where that really is a difference of case.
  const struct {
    const char *a, *b;
    bool ascii;
  } pairs[] = {{"ab", "AB", true}, {"\x81\x61", "\x81\x41", false}, {"\xB0\x61", "\xB0\x41", false},
               {"\xD6\x7A", "\xD6\x5A", false}};
  const char* kinds[] = {"file", "alternate", "memory", "memory, case-sensitive"};
  const std::string alt = dir_.Path("alt.ini");
  int row = 0;
  for (auto& p : pairs)
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(std::string(kinds[kind]) + " " + p.a + "/" + p.b);
      // Each combination gets its own main file, while the one alternate file is emptied for each
      // round.
      const std::string main = dir_.Path("g" + std::to_string(row++) + ".ini");
      WriteFileBytes(alt, "");
      TIniFile* ini = kind == 0   ? ZOL_IniFileCreate(nullptr, main.c_str())
                      : kind == 1 ? ZOL_AlterIniFileCreate(nullptr, main.c_str(), alt.c_str())
                                  : new TMemIniFile(nullptr);
      if (kind == 3) static_cast<TMemIniFile*>(ini)->SetCaseSensitive(true);
      // True when both spellings mean one name: for ab/AB in the first three kinds, but not in the
      // case-sensitive model, and for no GBK pair.
      const bool one = p.ascii && kind != 3;
      // Copies the text into a string and frees the original, so the checks below cannot leak it.
      auto read = [&](const char* section, const char* key) {
        char* v = ZOL_IniFileReadString(nullptr, ini, section, key, "-");
        std::string out = v;
        ZOL_Free(v);
        return out;
      };
      auto sorted = [](Strings v) {
        std::sort(v.begin(), v.end());
        return v;
      };
      TStringList list(nullptr);
      // Keys.
      EXPECT_TRUE(ZOL_IniFileWriteString(nullptr, ini, "S", p.a, "1"));
      EXPECT_TRUE(ZOL_IniFileWriteString(nullptr, ini, "S", p.b, "2"));
      EXPECT_EQ(read("S", p.a), one ? "2" : "1");
      EXPECT_EQ(read("S", p.b), "2");
      ZOL_IniFileReadSection(nullptr, ini, "S", &list);
      // As one name, the second write replaced the line and its spelling, so p.b is listed. As
      // two, the newer key stands first.
      EXPECT_EQ(Items(list), one ? Strings{p.b} : (Strings{p.b, p.a}));
      EXPECT_TRUE(ZOL_IniFileValueExists(nullptr, ini, "S", p.a));
      EXPECT_TRUE(ZOL_IniFileDeleteKey(nullptr, ini, "S", p.a));
      EXPECT_EQ(read("S", p.b), one ? "-" : "2") << "the deletion leaves the twin";
      // With p.a deleted this is true just for ab/AB in the case-sensitive model, where the
      // case-blind test still finds the twin AB.
      EXPECT_EQ(ZOL_IniFileValueExists(nullptr, ini, "S", p.a), !one && p.ascii);
      EXPECT_EQ(ZOL_IniFileValueExists(nullptr, ini, "S", p.b), !one);
      // Sections.
      EXPECT_TRUE(ZOL_IniFileWriteString(nullptr, ini, p.a, "k", "1"));
      EXPECT_TRUE(ZOL_IniFileWriteString(nullptr, ini, p.b, "k", "2"));
      EXPECT_EQ(read(p.a, "k"), one ? "2" : "1");
      EXPECT_EQ(read(p.b, "k"), "2");
      list.Clear();
      ZOL_IniFileReadSections(nullptr, ini, &list);
      EXPECT_EQ(Items(list), one ? sorted({"S", "AB"}) : sorted({"S", p.a, p.b})) << "the names' own bytes";
      EXPECT_TRUE(ZOL_IniFileEraseSection(nullptr, ini, p.a));
      EXPECT_EQ(read(p.b, "k"), one ? "-" : "2") << "the deletion leaves the twin";
      EXPECT_EQ(ZOL_IniFileSectionExists(nullptr, ini, p.a), !one && p.ascii);
      EXPECT_EQ(ZOL_IniFileSectionExists(nullptr, ini, p.b), !one);
      ZOL_IniFileDelete(nullptr, ini);
      if (kind < 2) {
        // Deleting the last key leaves the header "[S]" in place, while erasing a section removes
        // its header too.
        EXPECT_EQ(FileBytes(main), one ? "[S]\n" : "[S]\n" + std::string(p.b) + "=2\n[" + p.b + "]\nk=2\n");
      }
    }
  // The alternate file's names join the main file's unless they are one name.
  WriteFileBytes(path_, "[\x81\x61]\n\xB0\x61=1\nab=1\n");
  WriteFileBytes(alt, "[\x81\x41]\n\xB0\x61=2\n[\x81\x61]\n\xB0\x41=3\nAB=3\n");
  TAlterIniFile ini(nullptr, path_.c_str(), alt.c_str());
  TStringList list(nullptr);
  ini.ReadSections(&list);
  EXPECT_EQ(Items(list), (Strings{"\x81\x61", "\x81\x41"}));
  ini.ReadSection("\x81\x61", &list);
  // The first two are the main file's. Of the alternate's keys in this section, \xB0\x41 is a new
  // name and joins them, while AB is the same name as ab and is dropped.
  EXPECT_EQ(Items(list), (Strings{"\xB0\x61", "ab", "\xB0\x41"}));
  EXPECT_EQ(ini.ReadString("\x81\x61", "\xB0\x41", "-"), "3");
  EXPECT_EQ(ini.ReadString("\x81\x61", "\xB0\x61", "-"), "1");
  EXPECT_EQ(ini.ReadString("\x81\x41", "\xB0\x61", "-"), "2");
  // The alternate has this key, but in the section \x81\x61: twin sections do not lend each other
  // keys.
  EXPECT_EQ(ini.ReadString("\x81\x41", "\xB0\x41", "-"), "-");
  EXPECT_TRUE(ini.ValueExists("\x81\x61", "\xB0\x41"));
  EXPECT_FALSE(ini.ValueExists("\x81\x41", "\xB0\x41"));
}

TEST_F(IniClassesTest, MemoryModelTouchesNoFile) {
  // Its own working folder: nothing may appear there.
  TempDir work;
  // The working folder belongs to the whole process, so it is put back before the temporary one
  // goes out of scope.
  std::string old = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  TIniFile* mem = new TMemIniFile(nullptr);
  EXPECT_TRUE(ZOL_IniFileWriteString(nullptr, mem, "S", "k", "v"));
  EXPECT_TRUE(ZOL_IniFileWriteDate(nullptr, mem, "S", "d", 45322));
  EXPECT_TRUE(ZOL_IniFileDeleteKey(nullptr, mem, "S", "k"));
  EXPECT_TRUE(ZOL_IniFileEraseSection(nullptr, mem, "S"));
  TStringList list(nullptr);
  ZOL_IniFileReadSections(nullptr, mem, &list);
  // Deleted before the folder is checked, so a file written on destruction would be caught too.
  ZOL_IniFileDelete(nullptr, mem);
  std::filesystem::current_path(old);
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

}  // namespace
