// The INI engine: line kinds and folding, writes and deletions against
// hand-written file bytes, refused writes, typed reads, the reload test and the
// file replacement.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/classes/inifile.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/gbk_table.h"
#include "support/tempdir.h"

namespace {

using zoltest::FileBytes;
using zoltest::SetFileTimes;
using zoltest::TempDir;
using zoltest::WriteFileBytes;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.Path("t.ini"); }
  // Loads the bytes from a file, as every owner does.
  void Load(const std::string& bytes) {
    WriteFileBytes(path_, bytes);
    ASSERT_TRUE(ini_.OpenIniFile(path_.c_str()));
  }
  std::string Read(const char* section, const char* key) {
    const char* v = ini_.ReadString(section, key, nullptr);
    return v ? v : "<absent>";
  }
  // Writes the model and gives the file's bytes.
  std::string Stored() {
    EXPECT_TRUE(ini_.WriteIniFile(path_.c_str()));
    return FileBytes(path_);
  }
  // Every line is reachable both ways and every index entry is a line of the right kind.
  void CheckInvariants() {
    std::vector<INIFILE_ENTRY*> forward, backward;
    for (INIFILE_ENTRY* p = ini_.Head; p; p = p->Next) forward.push_back(p);
    for (INIFILE_ENTRY* p = ini_.Tail; p; p = p->Prev) backward.insert(backward.begin(), p);
    ASSERT_EQ(forward, backward);
    auto isLine = [&](INIFILE_ENTRY* e, char kind) {
      for (INIFILE_ENTRY* p : forward)
        if (p == e) return p->LineKind == kind;
      return false;
    };
    for (auto& s : ini_.SectionMap) EXPECT_TRUE(isLine(s.second, 1)) << s.first;
    for (auto& s : ini_.KeyMap)
      for (auto& k : s.second) {
        EXPECT_TRUE(isLine(k.second, 2)) << s.first << "/" << k.first;
        EXPECT_NE(k.second->LineText.find('='), std::string::npos);
      }
  }
  TempDir dir_;
  std::string path_;
  CIniFile ini_;
};

TEST_F(IniFileTest, LinesNamesAndFolding) {
  Load(
      "top=0\n[Main]\nName = x\nname=y\nurl=a=b\n;k=v\n; note\n[abc]\np=1\n[ABC]\nq=2\n[bad\nr=3\n[]\ne=4\n"
      "[x]y]\nz=5\n" +
      std::string(5000, 'L') + "=" + std::string(3000, 'v') + "\n");
  struct {
    const char *section, *key, *want;
  } rows[] = {
      {"MAIN", "name", "y"},
      {"main", "Name ", " x"},
      {"main", "Name", "y"},  // folds like "name"
      {"main", "Name =", "<absent>"},
      {"Main", "url", "a=b"},
      {"MAIN", ";k", "v"},
      {"abc", "p", "1"},  // two headers of one folded name share their keys
      {"abc", "Q", "2"},
      {"ABC", "r", "3"},  // '[bad' is no header
      {"", "top", "0"},   // keys before the first header are in the section ""
      {"", "e", "4"},
      {"X]Y", "z", "5"},
  };
  for (auto& r : rows) EXPECT_EQ(Read(r.section, r.key), r.want) << r.section << "/" << r.key;
  // A long line is one line whatever its length.
  EXPECT_EQ(Read("x]y", std::string(5000, 'L').c_str()), std::string(3000, 'v'));
  EXPECT_EQ(ini_.FindSection("main")->LineText, "[Main]");
  EXPECT_EQ(ini_.FindSection("[bad"), nullptr);
  // Lookups never add to the index.
  size_t sections = ini_.SectionMap.size(), keySections = ini_.KeyMap.size();
  EXPECT_EQ(ini_.FindSection("nowhere"), nullptr);
  EXPECT_EQ(ini_.FindKey("nowhere", "k"), nullptr);
  EXPECT_EQ(ini_.SectionMap.size(), sections);
  EXPECT_EQ(ini_.KeyMap.size(), keySections);
  EFIND f;
  EXPECT_TRUE(ini_.FindKey("main", "URL", &f));
  EXPECT_EQ(f.KeyName, "URL");
  EXPECT_EQ(f.ValueText, "a=b");
  EXPECT_EQ(f.SectionLine, ini_.FindSection("MAIN"));
  EXPECT_FALSE(ini_.FindKey("main", "none", &f));
  EXPECT_EQ(f.SectionLine, ini_.FindSection("MAIN"));
  EXPECT_EQ(f.KeyLine, nullptr);
  CheckInvariants();
}

// Two names and what the case-blind fold makes of each; the names are one
// when the folds are equal. A byte right after a GBK lead byte that makes a
// two-byte unit with it is part of that character and never folds.
struct NamePair {
  const char *a, *b, *foldA, *foldB;
  bool header = true;  // false: a GB18030 reader would not find the header closed; no section
};
const NamePair kNamePairs[] = {
    {"ab", "AB", "AB", "AB"},
    {"\x81\x61", "\x81\x41", "\x81\x61", "\x81\x41"},  // two characters, not one name in two cases
    {"\xB0\x61", "\xB0\x41", "\xB0\x61", "\xB0\x41"},
    {"\xD6\x7A", "\xD6\x5A", "\xD6\x7A", "\xD6\x5A"},  // the last letter
    {"\xFE\x7A", "\xFE\x5A", "\xFE\x7A", "\xFE\x5A"},  // the last lead byte
    {"x\xB0\x61y", "X\xB0\x41Y", "X\xB0\x61Y", "X\xB0\x41Y"},
    {"a\x81\x61", "A\x81\x61", "A\x81\x61", "A\x81\x61"},  // letters around a character fold
    {"\x81\x61z", "\x81\x61Z", "\x81\x61Z", "\x81\x61Z"},
    {"\x81\x81z", "\x81\x81Z", "\x81\x81Z", "\x81\x81Z"},  // a whole character, then a letter of its own
    {"\x81\x30\x81\x30z", "\x81\x30\x81\x30Z", "\x81\x30\x81\x30Z", "\x81\x30\x81\x30Z"},  // a four-byte form
    {"\x81\x30\x81\x7A", "\x81\x30\x81\x5A", "\x81\x30\x81\x7A", "\x81\x30\x81\x5A"},
    {"\x81\x30z", "\x81\x30Z", "\x81\x30Z", "\x81\x30Z"},
    {"z\x81", "Z\x81", "Z\x81", "Z\x81", false},           // a lead byte with nothing after it stands alone
    {"\x81\x7Fz", "\x81\x7FZ", "\x81\x7FZ", "\x81\x7FZ"},  // 0x7F is no trail byte
    {"\x81 z", "\x81 Z", "\x81 Z", "\x81 Z"},
    {"\x80z", "\x80Z", "\x80Z", "\x80Z"},  // 0x80 and 0xFF are no lead bytes
    {"\xFFz", "\xFFZ", "\xFFZ", "\xFFZ"},
};

TEST_F(IniFileTest, NamesFoldAsciiLettersOnlyWhereTheyAreCharacters) {
  for (bool exact : {false, true})
    for (const NamePair& p : kNamePairs) {
      const std::string a = p.a, b = p.b;
      const std::string fa = exact ? a : p.foldA, fb = exact ? b : p.foldB;
      const bool one = fa == fb;
      SCOPED_TRACE(zoltest::BytesToHex(a) + " / " + zoltest::BytesToHex(b) + (exact ? " case-sensitive" : ""));
      EXPECT_EQ(CIniFile::FoldName(a), p.foldA);
      EXPECT_EQ(CIniFile::SameNameNoCase(a, b), std::string(p.foldA) == p.foldB);
      // Keys, written: the second write replaces the first only when they are one name.
      CIniFile keys;
      keys.IsCaseSensitive = exact;
      ASSERT_TRUE(keys.WriteString("S", a.c_str(), "1"));
      ASSERT_TRUE(keys.WriteString("S", b.c_str(), "2"));
      EXPECT_STREQ(keys.ReadString("S", a.c_str(), "-"), one ? "2" : "1");
      EXPECT_STREQ(keys.ReadString("S", b.c_str(), "-"), "2");
      EXPECT_EQ(keys.GetText(), one ? "[S]\n" + b + "=2\n" : "[S]\n" + b + "=2\n" + a + "=1\n");
      const std::vector<std::string> want = one ? std::vector<std::string>{fa}
                                                : std::vector<std::string>{std::min(fa, fb), std::max(fa, fb)};
      std::vector<std::string> keyNames;
      for (auto& k : keys.KeyMap["S"]) keyNames.push_back(k.first);
      EXPECT_EQ(keyNames, want);
      EXPECT_TRUE(keys.DeleteKey("S", a.c_str()));
      EXPECT_STREQ(keys.ReadString("S", b.c_str(), "-"), one ? "-" : "2") << "the delete leaves its twin";
      EXPECT_EQ(keys.GetText(), one ? "[S]\n" : "[S]\n" + b + "=2\n");
      // Sections, written.
      CIniFile sections;
      sections.IsCaseSensitive = exact;
      if (!p.header) {
        EXPECT_FALSE(sections.WriteString(a.c_str(), "k", "1"));
        EXPECT_FALSE(sections.WriteString(b.c_str(), "k", "2"));
        EXPECT_EQ(sections.GetText(), "");
      } else {
        ASSERT_TRUE(sections.WriteString(a.c_str(), "k", "1"));
        ASSERT_TRUE(sections.WriteString(b.c_str(), "k", "2"));
        EXPECT_STREQ(sections.ReadString(a.c_str(), "k", "-"), one ? "2" : "1");
        EXPECT_STREQ(sections.ReadString(b.c_str(), "k", "-"), "2");
        EXPECT_EQ(sections.GetText(), one ? "[" + a + "]\nk=2\n" : "[" + a + "]\nk=1\n[" + b + "]\nk=2\n");
        std::vector<std::string> names;
        for (auto& s : sections.SectionMap) names.push_back(s.first);
        EXPECT_EQ(names, want);
        EXPECT_TRUE(sections.DeleteKey(b.c_str(), nullptr));
        EXPECT_STREQ(sections.ReadString(a.c_str(), "k", "-"), one ? "-" : "1") << "the delete leaves its twin";
        EXPECT_EQ(sections.GetText(), one ? "" : "[" + a + "]\nk=1\n");
      }
      // Both, loaded from a file: the later line wins only when they are one name.
      CIniFile loaded;
      loaded.IsCaseSensitive = exact;
      WriteFileBytes(path_, "[" + a + "]\n" + a + "=1\n" + b + "=2\n[" + b + "]\n" + a + "=3\n");
      ASSERT_TRUE(loaded.OpenIniFile(path_.c_str()));
      EXPECT_STREQ(loaded.ReadString(a.c_str(), a.c_str(), "-"), one ? "3" : "1");
      EXPECT_STREQ(loaded.ReadString(a.c_str(), b.c_str(), "-"), one ? "3" : "2");
      EXPECT_STREQ(loaded.ReadString(b.c_str(), a.c_str(), "-"), "3");
      EXPECT_STREQ(loaded.ReadString(b.c_str(), b.c_str(), "-"), one ? "3" : "-");
      EXPECT_EQ(loaded.FindSection(a.c_str())->LineText, "[" + (one ? b : a) + "]");
    }
}

// Every two-byte code, lead 0x81..0xFE and trail 0x40..0xFE except 0x7F, is a
// character of its own by Python's gb18030 codec: as a key, and as a section,
// each reads back its own value, through the model and a file written and
// loaded again, whatever the case flag. Keys whose trail byte is ']' cannot
// load back as keys and are refused.
TEST(IniNames, EveryTwoByteCodeIsANameOfItsOwn) {
  const std::vector<uint32_t> table = zoltest::PythonGb18030Table();
  ASSERT_EQ(table.size(), 126u * 191);
  struct Code {
    std::string name, value;
  };
  std::vector<Code> codes;
  std::set<uint32_t> chars;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const uint32_t cp = table[size_t(lead - 0x81) * 191 + (trail - 0x40)];
      ASSERT_NE(cp, 0u) << lead << " " << trail;
      chars.insert(cp);
      codes.push_back({{char(lead), char(trail)}, "U+" + std::to_string(cp)});
    }
  ASSERT_EQ(codes.size(), 23940u);
  ASSERT_EQ(chars.size(), codes.size()) << "the codec gives every code a character of its own";
  TempDir dir;
  const std::string path = dir.Path("all.ini");
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "case-sensitive" : "case-blind");
    CIniFile keys, sections;
    keys.IsCaseSensitive = sections.IsCaseSensitive = exact;
    for (const Code& c : codes) {
      const bool loadsBack = c.name[1] != ']';
      ASSERT_EQ(keys.WriteString("S", c.name.c_str(), c.value.c_str()), loadsBack) << zoltest::BytesToHex(c.name);
      ASSERT_TRUE(sections.WriteString(c.name.c_str(), "k", c.value.c_str()));
    }
    ASSERT_TRUE(keys.WriteIniFile(path.c_str()));
    CIniFile reloaded;
    reloaded.IsCaseSensitive = exact;
    ASSERT_TRUE(reloaded.OpenIniFile(path.c_str()));
    int keysWrong = 0, keysReloadedWrong = 0, sectionsWrong = 0, keyLines = 0;
    for (const Code& c : codes) {
      const char* want = c.name[1] == ']' ? "-" : c.value.c_str();
      keysWrong += std::string(keys.ReadString("S", c.name.c_str(), "-")) != want;
      keysReloadedWrong += std::string(reloaded.ReadString("S", c.name.c_str(), "-")) != want;
      sectionsWrong += std::string(sections.ReadString(c.name.c_str(), "k", "-")) != c.value;
    }
    for (const INIFILE_ENTRY* e = reloaded.Head; e; e = e->Next) keyLines += e->LineKind == 2;
    EXPECT_EQ(keysWrong, 0) << "keys reading another key's value";
    EXPECT_EQ(keysReloadedWrong, 0) << "the same after a file";
    EXPECT_EQ(keyLines, 23940 - 126) << "one line per key";
    EXPECT_EQ(sectionsWrong, 0) << "sections reading another section's value";
    // The section list gives every name back with its own bytes.
    std::vector<std::string> listed, want;
    for (auto& s : sections.SectionMap) listed.push_back(s.first);
    for (const Code& c : codes) want.push_back(c.name);
    EXPECT_EQ(listed, want);
  }
}

TEST_F(IniFileTest, LineEndsAndByteOrderMark) {
  struct {
    std::string file, written;
  } rows[] = {
      {"k=1\r\n[S]\r\nx=2\r\n", "k=1\n[S]\nx=2\n"},
      {"\xEF\xBB\xBF[S]\nx=1", "[S]\nx=1\n"},
      {"a\rb\r\rc\n\r\n\nd\r", "a\nb\n\nc\n\n\nd\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFk=1\n", "\xEF\xBB\xBFk=1\n"},
      {"\xEF\xBB", "\xEF\xBB\n"},
      {"", ""},
      {"\n", "\n"},
  };
  for (auto& r : rows) {
    Load(r.file);
    EXPECT_EQ(ini_.GetText(), r.written);
    EXPECT_EQ(Stored(), r.written);
  }
  Load("\xEF\xBB\xBF[S]\r\nx=1\r\n");
  EXPECT_EQ(Read("S", "x"), "1");
  Load("k=1\r\n[S]\r\nx=2\r\n");
  EXPECT_EQ(Read("", "k"), "1");
}

// Each scenario: a file, a series of writes (null key or value deletes), the
// bytes written back.
struct Op {
  const char *section, *key, *value;
};

TEST_F(IniFileTest, WritesAndDeletionsGiveTheseBytes) {
  const char* kNull = nullptr;
  struct {
    const char* name;
    std::string file;
    std::vector<Op> ops;
    std::string want;
  } rows[] = {
      {"new keys go right after the header", "[S]\na=1\n", {{"S", "b", "2"}, {"s", "c", "3"}}, "[S]\nc=3\nb=2\na=1\n"},
      {"empty last section then a new one",
       "[A]\nx=1\n[E]\n",
       {{"E", "k", "v"}, {"N", "j", "w"}},
       "[A]\nx=1\n[E]\nk=v\n[N]\nj=w\n"},
      {"missing section appended as written", "; c\n", {{"New Sec", "Key", "V"}}, "; c\n[New Sec]\nKey=V\n"},
      {"key before any header rewritten in place", "k=1\n[S]\n", {{"", "K", "2"}}, "K=2\n[S]\n"},
      {"new key of section \"\" under a new '[]'", "k=1\n[S]\n", {{"", "j", "2"}}, "k=1\n[S]\n[]\nj=2\n"},
      {"caller's spelling, spacing gone", "[S]\nname = x\nName=y\n", {{"s", "NAME", "z"}}, "[S]\nname = x\nNAME=z\n"},
      {"a key with its blank is another key", "[S]\nName = x\n", {{"S", "NAME", "z"}}, "[S]\nNAME=z\nName = x\n"},
      {"duplicate headers: the last one",
       "[S]\na=1\n[T]\n[s]\nb=2\n",
       {{"S", "c", "3"}},
       "[S]\na=1\n[T]\n[s]\nc=3\nb=2\n"},
      {"duplicate key: the last line", "[S]\nk=1\nk=2\n", {{"S", "k", "3"}}, "[S]\nk=1\nk=3\n"},
      {"delete the last duplicate only", "[S]\nk=1\nk=2\n", {{"S", "k", kNull}}, "[S]\nk=1\n"},
      {"delete a section up to the next header", "[A]\na=1\n;c\n\n[B]\nb=2\n", {{"A", kNull, kNull}}, "[B]\nb=2\n"},
      {"delete the last section, then add one",
       "[A]\na=1\n[B]\nb=2\n",
       {{"B", kNull, kNull}, {"C", "c", "3"}},
       "[A]\na=1\n[C]\nc=3\n"},
      {"delete a section, then write to it",
       "[A]\na=1\n[B]\n",
       {{"a", kNull, kNull}, {"A", "x", "1"}},
       "[B]\n[A]\nx=1\n"},
      {"delete the only section", "[A]\na=1\n", {{"A", kNull, kNull}, {"A", "b", "2"}}, "[A]\nb=2\n"},
      {"duplicate headers: only the last block goes",
       "[A]\na=1\n[B]\n[A]\nb=2\n",
       {{"A", kNull, kNull}},
       "[A]\na=1\n[B]\n"},
      {"null section changes nothing", "[A]\n a = 1 \n", {{kNull, "a", "2"}}, "[A]\n a = 1 \n"},
      {"delete absent key or section", "[A]\na=1\n", {{"A", "x", kNull}, {"Z", kNull, kNull}}, "[A]\na=1\n"},
      {"empty key and empty value", "", {{"S", "", ""}}, "[S]\n=\n"},
      {"value holding '=' and ']'", "", {{"S", "u", "a=b]"}}, "[S]\nu=a=b]\n"},
  };
  for (auto& r : rows) {
    Load(r.file);
    for (auto& op : r.ops) EXPECT_TRUE(ini_.WriteString(op.section, op.key, op.value)) << r.name;
    CheckInvariants();
    EXPECT_EQ(Stored(), r.want) << r.name;
  }
}

TEST_F(IniFileTest, DeletedLinesLeaveTheIndex) {
  // Earlier duplicates come back only with a reload.
  Load("[S]\nk=1\nk=2\n");
  EXPECT_TRUE(ini_.DeleteKey("S", "k"));
  EXPECT_EQ(Read("S", "k"), "<absent>");
  EXPECT_FALSE(ini_.DeleteKey("S", "k"));
  ASSERT_TRUE(ini_.WriteIniFile(path_.c_str()));
  ASSERT_TRUE(ini_.OpenIniFile(path_.c_str()));
  EXPECT_EQ(Read("S", "k"), "1");
  // A key named "" goes with its section too, and keys of an earlier block stay.
  Load("[A]\nj=0\n[B]\n[A]\n=e\nk=1\n");
  EXPECT_TRUE(ini_.DeleteKey("A", nullptr));
  CheckInvariants();
  EXPECT_EQ(Read("A", ""), "<absent>");
  EXPECT_EQ(Read("A", "k"), "<absent>");
  EXPECT_EQ(Read("A", "j"), "0");
  EXPECT_EQ(ini_.FindSection("A"), nullptr);
  EXPECT_FALSE(ini_.DeleteKey("A", nullptr));
  // The case flag changed on a filled model: deletions still leave no index
  // entry behind on a freed line.
  Load("[S]\nk=1\n");
  ini_.IsCaseSensitive = true;
  EXPECT_TRUE(ini_.DeleteKey("S", nullptr));
  CheckInvariants();
  ini_.IsCaseSensitive = false;
  Load("[a]\nk=1\n");
  ini_.IsCaseSensitive = true;
  EXPECT_TRUE(ini_.WriteString("a", "k", "2"));
  EXPECT_TRUE(ini_.DeleteKey("a", nullptr));
  CheckInvariants();
  ini_.IsCaseSensitive = false;
  EXPECT_TRUE(ini_.DeleteKey("A", nullptr));
  CheckInvariants();
  EXPECT_EQ(ini_.Head, nullptr);
  EXPECT_EQ(ini_.Tail, nullptr);
}

TEST_F(IniFileTest, WritesThatWouldNotLoadBackAreRefused) {
  const std::string file = "k=0\n[S]\na=1\n";
  const Op refused[] = {
      {"S", "a", "1\nb=2"}, {"S", "a", "x\ry"},  {"S\n", "a", "1"}, {"S]\r\n[T", "a", "1"},
      {"S", "a\nb", "1"},   {"S", "k=v", "1"},   {"S", "k]", "1"},  {"S", "[k", "v]"},
      {"S", "[", "x"},      {"New\n", "k", "v"}, {"", "x\r", "1"},  {"S", "a", "\n"},
  };
  for (auto& op : refused) {
    Load(file);
    EXPECT_FALSE(ini_.WriteString(op.section, op.key, op.value)) << op.section << "/" << op.key << "/" << op.value;
    EXPECT_EQ(Stored(), file);
  }
  // What is accepted loads back as written.
  const Op accepted[] = {{"[S]", "k", "v"}, {"S", "k[", "]"}, {"S", ";a", "b=c"}, {"a=b", " k ", " v "}};
  for (auto& op : accepted) {
    Load(file);
    EXPECT_TRUE(ini_.WriteString(op.section, op.key, op.value));
    Stored();
    CIniFile back;
    ASSERT_TRUE(back.OpenIniFile(path_.c_str()));
    EXPECT_STREQ(back.ReadString(op.section, op.key, "<absent>"), op.value) << op.section << "/" << op.key;
  }
}

TEST_F(IniFileTest, LargeValuesRoundTrip) {
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  Load("[S]\n");
  ASSERT_TRUE(ini_.WriteString("S", "big", big.c_str()));
  Stored();
  CIniFile back;
  ASSERT_TRUE(back.OpenIniFile(path_.c_str()));
  EXPECT_EQ(std::string(back.ReadString("S", "big", "")), big);
}

TEST_F(IniFileTest, TypedReadsAndWrites) {
  Load(
      "[N]\nd1=1.5\nd2= 1.5\nd3=1.5x\nd4=1e\nd5=\nd6=-INF\nd7=nan(x)\nd8=.5\nd9=1e+\nd10=1.5 \nd11=0x10\n"
      "i1=12abc\ni2=\ni3=-5\ni4= 42\nb1=0\nb2=true\nb3=7\nb4=\n");
  struct {
    const char* key;
    double want;
  } doubles[] = {{"d1", 1.5}, {"d2", -9}, {"d3", -9},  {"d4", -9},  {"d5", -9},
                 {"d8", 0.5}, {"d9", -9}, {"d10", -9}, {"d11", -9}, {"absent", -9}};
  for (auto& d : doubles) EXPECT_EQ(ini_.ReadDouble("N", d.key, -9), d.want) << d.key;
  EXPECT_EQ(ini_.ReadDouble("N", "d6", 0), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(ini_.ReadDouble("N", "d7", 0)));
  struct {
    const char* key;
    int want;
  } ints[] = {{"i1", 12}, {"i2", 0}, {"i3", -5}, {"i4", 42}, {"absent", 77}};
  for (auto& i : ints) EXPECT_EQ(ini_.ReadInt("N", i.key, 77), i.want) << i.key;
  EXPECT_FALSE(ini_.ReadBool("N", "b1", 1));
  EXPECT_FALSE(ini_.ReadBool("N", "b2", 1)) << "words are not numbers";
  EXPECT_TRUE(ini_.ReadBool("N", "b3", 0));
  EXPECT_FALSE(ini_.ReadBool("N", "b4", 1));
  EXPECT_TRUE(ini_.ReadBool("N", "absent", 1));
  EXPECT_TRUE(ini_.WriteDouble("W", "d", 2.5));
  EXPECT_TRUE(ini_.WriteDouble("W", "e", -1e20));
  EXPECT_TRUE(ini_.WriteInt("W", "i", -2147483647 - 1));
  EXPECT_TRUE(ini_.WriteBool("W", "b", true));
  EXPECT_EQ(Read("W", "d"), "2.500000");
  EXPECT_EQ(Read("W", "e"), "-100000000000000000000.000000");
  EXPECT_EQ(Read("W", "i"), "-2147483648");
  EXPECT_EQ(Read("W", "b"), "1");
}

TEST_F(IniFileTest, ReloadFollowsTheFile) {
  WriteFileBytes(path_, "[S]\nk=1\n");
  SetFileTimes(path_, 1700000000);
  EXPECT_TRUE(ini_.checkreload(path_.c_str())) << "a fresh object has no stamp";
  EXPECT_FALSE(ini_.checkreload(path_.c_str()));
  // Same modification time, another size.
  WriteFileBytes(path_, "[S]\nk=22\n");
  SetFileTimes(path_, 1700000000);
  EXPECT_TRUE(ini_.checkreload(path_.c_str()));
  EXPECT_EQ(Read("S", "k"), "22");
  // Same time and size, another file put in its place.
  std::string other = dir_.Path("other");
  WriteFileBytes(other, "[S]\nk=33\n");
  SetFileTimes(other, 1700000000);
  ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
  EXPECT_TRUE(ini_.checkreload(path_.c_str()));
  EXPECT_EQ(Read("S", "k"), "33");
  // Its own write is not read again.
  EXPECT_TRUE(ini_.WriteString("S", "k", "4"));
  ASSERT_TRUE(ini_.WriteIniFile(path_.c_str()));
  EXPECT_FALSE(ini_.checkreload(path_.c_str()));
  unlink(path_.c_str());
  EXPECT_TRUE(ini_.checkreload(path_.c_str()));
  EXPECT_EQ(ini_.Head, nullptr);
}

TEST_F(IniFileTest, FileReplacementKeepsModeAndFollowsLinks) {
  WriteFileBytes(path_, "[S]\nk=1\n");
  chmod(path_.c_str(), 0640);
  std::string link = dir_.Path("link.ini");
  ASSERT_EQ(symlink("t.ini", link.c_str()), 0);
  ASSERT_TRUE(ini_.OpenIniFile(link.c_str()));
  EXPECT_TRUE(ini_.WriteString("S", "k", "2"));
  ASSERT_TRUE(ini_.WriteIniFile(link.c_str()));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FileBytes(path_), "[S]\nk=2\n");
  // A dangling link creates its target.
  std::string dangling = dir_.Path("d.ini");
  ASSERT_EQ(symlink("made.ini", dangling.c_str()), 0);
  ASSERT_TRUE(ini_.WriteIniFile(dangling.c_str()));
  EXPECT_EQ(FileBytes(dir_.Path("made.ini")), "[S]\nk=2\n");
  // No temporary file is left behind.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 4u);
  // Not a regular file, or no directory: refused.
  EXPECT_FALSE(ini_.WriteIniFile(dir_.path().c_str()));
  EXPECT_FALSE(ini_.WriteIniFile(dir_.Path("no/such/dir.ini").c_str()));
  EXPECT_FALSE(ini_.WriteIniFile(""));
}

TEST_F(IniFileTest, FilesNotReadWholeAreNeverOverwritten) {
  // A FIFO neither hangs the load nor is written.
  std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ini_.OpenIniFile(fifo.c_str()));
  EXPECT_TRUE(ini_.LoadRefused());
  EXPECT_FALSE(ini_.WriteIniFile(fifo.c_str()));
  // Above the size limit: empty model, and the file stays as it is.
  const std::string text = "[S]\n" + std::string(3000, '\n') + "k=1\n";
  WriteFileBytes(path_, text);
  int64_t limit = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(1000);
  EXPECT_FALSE(ini_.OpenIniFile(path_.c_str()));
  WriteFileBytes(path_, "[S]\n" + std::string(200, '\n'));
  EXPECT_FALSE(ini_.OpenIniFile(path_.c_str())) << "each empty line is charged beyond its byte";
  ZOL_SetMaxStreamSize(limit);
  EXPECT_EQ(ini_.Head, nullptr);
  EXPECT_FALSE(ini_.WriteIniFile(path_.c_str()));
  EXPECT_EQ(FileBytes(path_), "[S]\n" + std::string(200, '\n'));
  // A missing file loads empty and may be written.
  EXPECT_FALSE(ini_.OpenIniFile(dir_.Path("absent.ini").c_str()));
  EXPECT_FALSE(ini_.LoadRefused());
  EXPECT_TRUE(ini_.WriteString("S", "k", "v"));
  EXPECT_TRUE(ini_.WriteIniFile(dir_.Path("absent.ini").c_str()));
  EXPECT_EQ(FileBytes(dir_.Path("absent.ini")), "[S]\nk=v\n");
}

TEST_F(IniFileTest, LinesAddedOneByOne) {
  // The loader's own step, as owners that fill a model from a list use it.
  std::string cur;
  for (const char* line : {"k=0", "[S]", "a=1", "[S]\r", "b=2"}) ASSERT_TRUE(ini_.AddLine(line, cur));
  EXPECT_EQ(cur, "S");
  EXPECT_EQ(Read("", "k"), "0");
  EXPECT_EQ(Read("s", "b"), "2") << "'[S]' CR is no header";
  EXPECT_EQ(ini_.FindSection("S")->LineText, "[S]");
  EXPECT_EQ(ini_.GetText(), "k=0\n[S]\na=1\n[S]\r\nb=2\n");
  INIFILE_ENTRY* added = ini_.AddItemAt(ini_.Tail, 3, "; end");
  EXPECT_EQ(ini_.Tail, added);
  EXPECT_EQ(ini_.AddItemAt(nullptr, 3, "x"), nullptr);
  CheckInvariants();
}

}  // namespace
