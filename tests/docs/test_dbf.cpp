// dBase files: the bytes New and AppendRecord write, record access and its
// error codes, field conversion, damaged headers, locks between processes,
// and whole tables both ways.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/docs/dbf_file.h"
#include "runtime/docs/dbf_table.h"
#include "runtime/docs/impexp.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/filetransfer.h"
#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "support/clock_pin.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

namespace {

// The result of the load is not checked here, so tests that index into the string first assert its
// size, or compare substrings whose length gives a short file away.
std::string Load(const std::string& path) {
  std::string s;
  StrLoadFromFile(path.c_str(), s);
  return s;
}
void Save(const std::string& path, const std::string& bytes) {
  DataPtrSaveToFile(path.c_str(), bytes.data(), bytes.size());
}
// Builds the number from its lowest byte up, so the bytes 02 00 00 00 give 2. Each char goes
// through uint8_t first, because a signed char of 0xFF would otherwise widen to 0xFFFFFFFF and
// spoil the higher bytes. The caller must make sure that four bytes exist at the offset.
uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// 2026-03-05 12:00 UTC.
constexpr int64_t kNow = 1772712000;

class Dbf : public zoltest::ValueTest {
 protected:
  // The pointer handed on is not kept by the string returned, so a call such as P("x").c_str() is
  // good only within the full expression that makes it.
  std::string P(const char* name) { return dir_.Path(name); }
  // A file of the fields NAME C10 and QTY N8.2 with the given records.
  std::string TwoFields(const std::vector<std::pair<const char*, double>>& rows, TDBF& dbf) {
    // The file has a fixed layout that many tests count on. The header takes 32 + 2 * 32 + 1 = 97
    // bytes, and a record takes 1 flag byte + 10 + 8 = 19. Record n therefore starts at 97 + (n -
    // 1) * 19, so records 1, 2 and 3 are at 97, 116 and 135. A second call in the same test writes
    // to the same path.
    std::string path = P("two.dbf");
    TDBFField f[] = {TDBFField("name", 'C', 10, 0), TDBFField("Qty", 'N', 8, 2)};
    dbf.New(path.c_str(), f, 2);
    EXPECT_EQ(dbf.Error(), 0);
    for (const auto& r : rows) {
      // The buffer is blanked before each row so that nothing of the row before it can be carried
      // into the new record. The names are set in another case than they were defined in, which
      // also exercises the lookup.
      dbf.ClearRecordBuffer();
      dbf.SetField("NAME", r.first);
      dbf.SetField("qty", r.second);
      dbf.AppendRecord();
      EXPECT_EQ(dbf.Error(), 0);
    }
    // The table is still open in the caller's object. Tests that hand the file to another process
    // or change its bytes close it first.
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so fixed file names such as two.dbf do
  // not meet between tests.
  zoltest::TempDir dir_;
};

TEST_F(Dbf, NewWritesTheHeaderOnly) {
  // The header carries the date of writing in bytes 1 to 3, so the clock has to be fixed before
  // New for the byte comparison to hold on any day.
  zoltest::ClockPin pin("UTC", kNow);
  TDBF dbf;
  TDBFField f[] = {TDBFField("alpha", 'C', 10, 0), TDBFField("b", 'N', 8, 3)};
  std::string path = P("new.dbf");
  dbf.New(path.c_str(), f, 2);
  ASSERT_EQ(dbf.Error(), 0);
  ASSERT_TRUE(dbf.IsOpen());
  const std::string b = Load(path);
  ASSERT_EQ(b.size(), 97u);
  std::string want(97, '\0');
  // In order: the version byte 3, then year, month and day as 26, 3, 5, a four-byte record count
  // of 0, the header length 97 and the record length 19. The numbers of more than one byte have
  // their lowest byte first.
  const unsigned char head[] = {3, 26, 3, 5, 0, 0, 0, 0, 97, 0, 19, 0};
  std::memcpy(&want[0], head, sizeof head);
  std::memcpy(&want[32], "ALPHA", 5);
  // The first descriptor starts at byte 32, with its type at +11, its record offset at +12, its
  // length at +16 and its decimals at +17. The offset is 1 because byte 0 of a record is the
  // delete flag.
  want[43] = 'C', want[44] = 1, want[48] = 10;
  std::memcpy(&want[64], "B", 1);
  // The second descriptor starts at 64 and uses the same places. Its record offset is 1 + 10 = 11,
  // just past the first field.
  want[75] = 'N', want[76] = 11, want[80] = 8, want[81] = 3;
  want[96] = 0x0D;
  // Comparing all 97 bytes also shows that the bytes not set above are zero and that no end mark
  // follows the header of an empty table.
  EXPECT_EQ(b, want);
  EXPECT_EQ(dbf.Head().records, 0u);
  EXPECT_EQ(dbf.GetFieldInfo(1)->offset, 11u);
}

TEST_F(Dbf, AppendedRecordsAndTheEndMark) {
  zoltest::ClockPin pin("UTC", kNow);
  TDBF dbf;
  std::string path = TwoFields({{"ab", 1.5}, {"longer than ten", -2}}, dbf);
  dbf.Close();
  const std::string b = Load(path);
  // Header, two records of 19 bytes and one end mark make 136 bytes. A single mark at the end
  // means that the second append wrote over the mark left by the first.
  ASSERT_EQ(b.size(), 97u + 2 * 19 + 1);
  EXPECT_EQ(U32(b, 4), 2u);
  EXPECT_EQ(b.substr(1, 3), std::string("\x1A\x03\x05", 3));
  // A record is the flag byte, a blank for a live record, then NAME padded on the right to 10 and
  // QTY padded on the left to 8.
  EXPECT_EQ(b.substr(97, 19), " ab            1.50");
  EXPECT_EQ(b.substr(116, 19), " longer tha   -2.00");
  EXPECT_EQ(b.back(), '\x1A');
}

TEST_F(Dbf, RecordAccessAndErrors) {
  TDBF dbf;
  std::string path = TwoFields({{"a", 1}, {"b", 2}, {"c", 3}}, dbf);
  dbf.ReadRecord(2);
  ASSERT_EQ(dbf.Error(), 0);
  // A copy is taken because RecordBuffer gives the object's own memory, which a failed read might
  // change. The loop below compares against it.
  const std::string before(dbf.RecordBuffer(), 19);
  // Records are numbered from 1, so with three records 0 and 4 are the nearest numbers outside on
  // either side.
  for (uint32_t n : {0u, 4u}) {
    dbf.ReadRecord(n);
    EXPECT_EQ(dbf.Error(), DBF_ERR_RECNO) << n;
    EXPECT_EQ(std::string(dbf.RecordBuffer(), 19), before);
    dbf.WriteRecord(n);
    EXPECT_EQ(dbf.Error(), DBF_ERR_RECNO);
    dbf.UndeleteRecord(n);
    EXPECT_EQ(dbf.Error(), DBF_ERR_RECNO);
  }
  char name[16];
  ASSERT_TRUE(dbf.GetField("nAmE", name, sizeof name));
  EXPECT_STREQ(name, "b         ");
  // The size counts the terminator: a size of 3 gives two characters, "b ". The call above has
  // room for the whole field and gets all 10, since the padding is not trimmed.
  ASSERT_TRUE(dbf.GetField(0, name, 3));
  EXPECT_STREQ(name, "b ");
  double q = 0;
  long ql = 0;
  char first = 0;
  ASSERT_TRUE(dbf.GetField("QTY", q));
  ASSERT_TRUE(dbf.GetField("QTY", ql));
  ASSERT_TRUE(dbf.GetField("NAME", first));
  EXPECT_EQ(q, 2.0);
  EXPECT_EQ(ql, 2);
  EXPECT_EQ(first, 'b');
  EXPECT_FALSE(dbf.GetField("none", q));
  EXPECT_EQ(dbf.Error(), DBF_ERR_NOFIELD);
  EXPECT_FALSE(dbf.SetField("none", 1));
  EXPECT_EQ(dbf.Error(), DBF_ERR_NOFIELD);
  // Delete twice, undelete twice: the second of each changes nothing.
  dbf.DeleteRecord(2);
  // The record is read again before the flag is tested, so the answer does not rest on what the
  // buffer held before the delete.
  dbf.ReadRecord(2);
  EXPECT_TRUE(dbf.IsDelete());
  // The whole file is kept, so the comparison after the second delete covers the header and the
  // other records as well as the flag.
  const std::string deleted = Load(path);
  dbf.DeleteRecord(2);
  EXPECT_EQ(Load(path), deleted);
  dbf.UndeleteRecord(2);
  dbf.ReadRecord(2);
  EXPECT_FALSE(dbf.IsDelete());
  const std::string live = Load(path);
  dbf.UndeleteRecord(2);
  EXPECT_EQ(Load(path), live);
  // Rewrite one record in place.
  dbf.SetField("name", "zz");
  dbf.WriteRecord(3);
  dbf.ReadRecord(3);
  EXPECT_EQ(std::string(dbf.RecordBuffer(), 11), " zz        ");
  // Zap needs flags 1 and 8.
  dbf.Open(path.c_str(), 6);
  dbf.Zap();
  EXPECT_EQ(dbf.Error(), DBF_ERR_OPEN);
  EXPECT_EQ(dbf.Head().records, 3u);
  dbf.Open(path.c_str(), 9);
  dbf.Zap();
  EXPECT_EQ(dbf.Error(), 0);
  dbf.Close();
  // After Zap and Close only the 97 header bytes are left, without an end mark, and the count in
  // them is 0.
  EXPECT_EQ(Load(path).size(), 97u);
  EXPECT_EQ(U32(Load(path), 4), 0u);
}

// A name keeps at most 10 bytes, but never part of a character. Nine letters and a two-byte
// character make 11 bytes, so 9 are kept. Seven letters and a four-byte character also make 11,
// and 7 are kept: cutting after the first byte pair would fit, yet leave half a character.
TEST(DbfField, ALongNameIsCutOnAWholeCharacter) {
  const struct {
    const char* given;
    const char* kept;
  } cases[] = {
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"ABCDEFGHIJK", "ABCDEFGHIJ"},
      {"ABCDEFGH\xD6\xD0", "ABCDEFGH\xD6\xD0"},
      {"ABCDEFGHI\xD6\xD0", "ABCDEFGHI"},
      {"ABCDEFG\x81\x30\x81\x30", "ABCDEFG"},
      {"ABCDEFGH\xFE\x50", "ABCDEFGH\xFE\x50"},
      {"ABCDEFGHI\xFE\x50", "ABCDEFGHI"},
      {"ABCDEFG\xFE\x39\xFE\x39", "ABCDEFG"},
      {"ABCDEFG\x81\x30\xFE\x39", "ABCDEFG"},
  };
  for (const auto& c : cases) EXPECT_STREQ(TDBFField(c.given, 'C', 4, 0).name, c.kept) << c.given;
}

TEST_F(Dbf, SetFieldRules) {
  TDBF dbf;
  // The widths are small on purpose, so that short inputs reach the limits: n has room for 6
  // characters with 2 decimals, c for 3 bytes, and f and i for 4 and 5 characters without
  // decimals.
  TDBFField f[] = {TDBFField("n", 'N', 6, 2), TDBFField("c", 'C', 3, 0), TDBFField("f", 'F', 4, 0),
                   TDBFField("i", 'N', 5, 0)};
  dbf.New(P("set.dbf").c_str(), f, 4);
  // A text given to a numeric field is read as a number and printed with the field's decimals, so
  // "abc" becomes 0.00. 1234.5 needs the 7 characters of 1234.50 in a field of 6, so the field is
  // filled with stars and the error is set. A text too long for a C field is cut without an error.
  const struct {
    const char* field;
    const char* text;
    const char* stored;
    int error;
  } cases[] = {
      {"n", "3.14159", "  3.14", 0},
      {"c", "3.14159", "3.1", 0},
      {"n", "-1", " -1.00", 0},
      {"n", "abc", "  0.00", 0},
      {"n", "1234.5", "******", DBF_ERR_WRITE},
      {"f", "12345", "****", DBF_ERR_WRITE},
      {"f", "99.6", " 100", 0},
      {"c", "", "   ", 0},
      // A text is cut at the last whole GBK character that fits, a four-byte form kept whole.
      {"c", "a\xD6\xD0\x62", "a\xD6\xD0", 0},
      {"c", "ab\xD6\xD0", "ab ", 0},
      {"c", "\x81\x30\x81\x30", "   ", 0},
      {"c", "a\x81\x30\x81\x30", "a  ", 0},
      // 0xFE is the last lead byte: of two bytes, of a four-byte form, and third in one.
      {"c", "ab\xFE\x50", "ab ", 0},
      {"c", "a\xFE\x50", "a\xFE\x50", 0},
      {"c", "\xFE\x39\xFE\x39", "   ", 0},
      {"c", "a\x81\x30\xFE\x39", "a  ", 0},
  };
  // One object serves all rows, so a row that expects 0 straight after one that expects
  // DBF_ERR_WRITE also shows that a successful SetField clears the earlier error.
  for (const auto& c : cases) {
    dbf.SetField(c.field, c.text);
    EXPECT_EQ(dbf.Error(), c.error) << c.field << " " << c.text;
    char out[16];
    dbf.GetField(c.field, out, sizeof out);
    EXPECT_STREQ(out, c.stored) << c.field << " " << c.text;
  }
  // The lambdas capture nothing, so they convert to plain function pointers, and the type of each
  // argument picks the SetField overload under test. The value 2.5 lies halfway between 2 and 3
  // and is rounded to the even one, giving 2.
  const struct {
    bool (*set)(TDBF&);
    const char* stored;
  } typed[] = {
      {[](TDBF& d) { return d.SetField("i", -42); }, "  -42"},
      {[](TDBF& d) { return d.SetField("i", (unsigned short)7); }, "    7"},
      {[](TDBF& d) { return d.SetField("i", 12345L); }, "12345"},
      {[](TDBF& d) { return d.SetField("i", 2.5); }, "    2"},  // printed with the field's 0 decimals
      {[](TDBF& d) { return d.SetField("c", 'x'); }, "x  "},
  };
  for (const auto& t : typed) {
    EXPECT_TRUE(t.set(dbf));
    char out[16];
    // Only the row with a character writes to field c, and its stored text is the only one that
    // starts with x, so that first byte tells which field to read back.
    dbf.GetField(t.stored[0] == 'x' ? "c" : "i", out, sizeof out);
    EXPECT_STREQ(out, t.stored);
  }
  // The explicit length takes only "ab" from the text, and the third byte of the field is padded
  // with a blank.
  dbf.SetField(1, "abcdef", 2);
  char out[8];
  // With a size of 0 the whole field still comes out, terminator included, so nothing limits the
  // write to the buffer. The caller needs the field length plus 1, here 4 of the 8 bytes.
  dbf.GetField(1, out, 0);
  EXPECT_STREQ(out, "ab ");
}

TEST_F(Dbf, CopiesKeepFieldsAndRecords) {
  TDBF dbf;
  std::string path = TwoFields({{"a", 1}, {"b", 2}, {"c", 3}}, dbf);
  dbf.DeleteRecord(2);
  ASSERT_TRUE(dbf.CopyStructToFile(P("s.dbf").c_str()));
  ASSERT_TRUE(dbf.CopyToFile(P("live.dbf").c_str(), false));
  ASSERT_TRUE(dbf.CopyToFile(P("all.dbf").c_str(), true));
  const std::string src = Load(path);
  // The first 32 bytes are left out because the record count in them differs from the source. The
  // remaining 65 are two descriptors and the 0x0D byte. Since the copy's part has no length limit,
  // this also shows that no record or end mark follows.
  EXPECT_EQ(Load(P("s.dbf")).substr(32), src.substr(32, 65));
  const std::string all = Load(P("all.dbf")), live = Load(P("live.dbf"));
  // From byte 32 on the full copy equals the source, so the deleted record is copied with its
  // flag, and the end mark is there too.
  EXPECT_EQ(all.substr(32), src.substr(32));
  EXPECT_EQ(U32(live, 4), 2u);
  EXPECT_EQ(live.substr(97, 19), src.substr(97, 19));
  // Without the deleted record the copy closes the gap: the source's record 3, at 97 + 2 * 19 =
  // 135, becomes record 2 at 116.
  EXPECT_EQ(live.substr(116, 19), src.substr(135, 19));
  EXPECT_FALSE(dbf.CopyToFile(P("no/such/dir.dbf").c_str(), true));
}

// Damaged files: each is refused by Open with its error, or reads within bounds.
TEST_F(Dbf, DamagedHeaders) {
  TDBF good;
  const std::string path = TwoFields({{"a", 1}, {"b", 2}}, good);
  good.Close();
  // The undamaged file has 97 + 2 * 19 + 1 = 136 bytes. Every case starts from its own copy of it,
  // so the damages do not add up.
  const std::string base = Load(path);
  struct Case {
    const char* name;
    void (*mutate)(std::string& b);
    int error;  // from Open; 1: opens, ReadDBF must stay bounded
  };
  // The damages go for bytes 4 to 7 (record count), 8 and 9 (header length), 10 and 11 (record
  // length) and 48 (length of the first field). A record length of 5, for example, cannot hold the
  // flag and 18 bytes of fields, and a header length of 65535 goes past the 136 bytes of the file.
  const Case cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }, DBF_ERR_READ},
      {"cut inside the 12 header bytes", [](std::string& b) { b.resize(7); }, DBF_ERR_READ},
      {"zero header length", [](std::string& b) { b[8] = b[9] = 0; }, DBF_ERR_READ},
      {"zero record length", [](std::string& b) { b[10] = b[11] = 0; }, DBF_ERR_READ},
      {"header length 32", [](std::string& b) { b[8] = 32, b[9] = 0; }, DBF_ERR_SHORTHEAD},
      {"header longer than the file", [](std::string& b) { b[8] = char(0xFF), b[9] = char(0xFF); }, DBF_ERR_READ},
      {"fields wider than the record", [](std::string& b) { b[10] = 5; }, DBF_ERR_READ},
      {"a field of length 255 in a short record", [](std::string& b) { b[48] = char(0xFF); }, DBF_ERR_READ},
      {"cut inside a descriptor",
       [](std::string& b) {
         // The second descriptor covers bytes 64 to 95, so a file of 70 bytes ends inside it while
         // the header length still says 97.
         b.resize(70);
         b[8] = 97;
       },
       DBF_ERR_READ},
      {"record count far beyond the data", [](std::string& b) { b[4] = b[5] = b[6] = b[7] = char(0xFF); }, 1},
      {"records cut short", [](std::string& b) { b.resize(97 + 19 + 5); }, 1},
      {"name without a terminator", [](std::string& b) { std::memset(&b[32], 'X', 11); }, 1},
      {"0x0D ends the descriptors early", [](std::string& b) { b[64] = 0x0D; }, 1},
  };
  for (const Case& c : cases) {
    std::string b = base;
    c.mutate(b);
    std::string p = P("bad.dbf");
    Save(p, b);
    TDBF dbf;
    dbf.Open(p.c_str(), 6);
    if (c.error != 1) {
      EXPECT_EQ(dbf.Error(), c.error) << c.name;
      EXPECT_FALSE(dbf.IsOpen()) << c.name;
    } else {
      EXPECT_EQ(dbf.Error(), 0) << c.name;
      // The name has 11 bytes, the last of which must be zero even when the file fills all 11 with
      // X. Code that treats the name as a C string relies on this.
      for (int i = 0; i < dbf.FieldCount(); ++i) EXPECT_EQ(dbf.GetFieldInfo(i)->name[10], 0) << c.name;
      // The bound comes from the data present and not from the header's count. The file cut to 97
      // + 19 + 5 bytes holds one whole record, and the count of 0xFFFFFFFF still has only two
      // records behind it.
      EXPECT_LE(dbf.RecordsInFile(), 2u) << c.name;
    }
    // ReadDBF opens the path by itself, apart from the object above. For the files that open it
    // may succeed or fail, but a success must give a table.
    TObject v;
    const bool read = ReadDBF(L, p.c_str(), &v);
    if (c.error != 1) {
      EXPECT_FALSE(read) << c.name;
    }
    if (read) {
      EXPECT_EQ(v.tag, ZOL_THASH) << c.name;
    }
    ZOL_FreeObjectContent(L, &v);
  }
  TDBF none;
  none.Open(P("missing.dbf").c_str(), 6);
  EXPECT_EQ(none.Error(), DBF_ERR_OPEN);
}

// Only a regular file is opened: a FIFO (whose opening would wait for a writer) and a directory
// are refused at once, by the class and by both table functions.
TEST_F(Dbf, OnlyARegularFileIsOpened) {
  const std::string fifo = P("fifo.dbf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // An empty name gives the path of the temporary directory itself.
  const std::string dir = P("");
  for (const std::string& path : {fifo, dir}) {
    SCOPED_TRACE(path);
    // The opens run on another thread so that one that blocks shows up as a timeout and does not
    // hang the whole run. The lambda only returns its verdict, and the expectations are made on
    // the main thread.
    auto refused = std::async(std::launch::async, [&] {
      TDBF dbf;
      dbf.Open(path.c_str(), 6);
      TObject v, info;
      ZOL_SetInt(L, &v, 7);
      ZOL_SetInt(L, &info, 7);
      const bool read = ReadDBF(L, path.c_str(), &v);
      const bool described = ReadDBFColInfo(L, path.c_str(), &info);
      const bool ok = dbf.Error() == DBF_ERR_OPEN && !dbf.IsOpen() && !read && !described;
      ZOL_FreeObjectContent(L, &v);
      ZOL_FreeObjectContent(L, &info);
      return ok;
    });
    // This failure does not end the test, because the future of std::async waits for its thread
    // when it is destroyed. Leaving here with an open still blocked would hang, so the loop below
    // first gets the thread going again. Up to three opens may block one after the other, hence
    // the repeated tries.
    if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "still opening after 10 s";
      // Each open left waiting on the FIFO gets a writer, which comes and goes.
      for (int i = 0; i < 100 && refused.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
        // With O_NONBLOCK the open for writing fails at once when no reader is waiting, so this
        // thread cannot block on the FIFO too.
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
      }
    }
    EXPECT_TRUE(refused.get());
  }
}

TEST_F(Dbf, RecordLocksBetweenProcesses) {
  TDBF dbf;
  std::string path = TwoFields({{"a", 1}, {"b", 2}}, dbf);
  // Closed before the fork, so that the child does not inherit this object's open file and the
  // lock is held through its own object alone.
  dbf.Close();
  // One pipe for each direction: on ready the child tells that it has the lock, on release the
  // parent tells it to end. The order of steps thus rests on these bytes and not on sleeps.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit, which skips destructors and exit handlers, so the
  // parent's fixture and the test framework are not wound up a second time. Its exit codes 2 and 3
  // tell which pipe call failed.
  if (child == 0) {
    TDBF holder;
    holder.Open(path.c_str(), 0);
    holder.LockRecord(2);
    char c = holder.Error() == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) != 1) _exit(3);
    _exit(0);  // the lock goes with the process
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  TDBF waiter;
  waiter.Open(path.c_str(), DBF_LOCKREAD);
  // The wait is in seconds. The lower bound of 0.95 leaves a little room for timer rounding, and
  // the upper bound of 3.0 shows that the read gives up instead of waiting for the holder.
  waiter.lockWait = 1;
  auto t0 = std::chrono::steady_clock::now();
  waiter.ReadRecord(2);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(waiter.Error(), DBF_ERR_LOCKRECORD);
  EXPECT_GE(waited, 0.95);
  EXPECT_LT(waited, 3.0);
  waiter.ReadRecord(1);  // another record is free
  EXPECT_EQ(waiter.Error(), 0);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child comes before the next read, because the lock is only sure to be gone
  // once the process has ended. Without it the read would race with the child's exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  waiter.ReadRecord(2);
  EXPECT_EQ(waiter.Error(), 0);
  waiter.LockHead();
  EXPECT_EQ(waiter.Error(), 0);
  waiter.UnlockHead();
  EXPECT_EQ(waiter.Error(), 0);
  waiter.LockFile();
  EXPECT_EQ(waiter.Error(), 0);
  waiter.UnlockFile();
  EXPECT_EQ(waiter.Error(), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// ---- tables

class DbfTable : public Dbf {
 protected:
  // Rows 0..n-1 of string-keyed cells.
  Hash* Rows(TObject* v, int n) {
    // The rows get the integer keys 0 to n-1, which the writer demands. The pointer returned
    // belongs to the table in v, so it must not be used after v is freed.
    Hash* h = ZOL_ForceTable(L, v, n);
    for (int i = 0; i < n; ++i) ZOL_ForceTable(L, ZOL_HashSetInt(L, h, i), 4);
    return h;
  }
  // Nothing is checked: the row must exist and be a table, as Rows leaves it.
  Hash* RowOf(Hash* h, int i) { return ZOL_HashGetInt(h, i)->value.h; }
  // Field descriptors of a written file as "NAME:T:len:dec".
  std::vector<std::string> Fields(const std::string& path) {
    TDBF d;
    d.Open(path.c_str(), 6);
    std::vector<std::string> out;
    for (int i = 0; i < d.FieldCount(); ++i) {
      const TDBFField* f = d.GetFieldInfo(i);
      out.push_back(std::string(f->name) + ":" + f->type + ":" + std::to_string(f->length) + ":" +
                    std::to_string(f->decimals));
    }
    return out;
  }
  // Gives the raw record, delete flag included, so the first field starts at index 1. The number
  // counts from 1, unlike the row keys: row 0 is record 1.
  std::string Record(const std::string& path, uint32_t n) {
    TDBF d;
    d.Open(path.c_str(), 6);
    d.ReadRecord(n);
    return d.Error() ? "error" : std::string(d.RecordBuffer(), d.Head().recordLength);
  }
};

TEST_F(DbfTable, InferredFieldsAndRecords) {
  TObject v;
  Hash* h = Rows(&v, 2);
  ZOL_SetString(L, ZOL_HashSetSZString(L, RowOf(h, 0), "name"), "a");
  ZOL_SetInt(L, ZOL_HashSetSZString(L, RowOf(h, 0), "quantity"), 1);
  ZOL_SetString(L, ZOL_HashSetSZString(L, RowOf(h, 1), "name"), "bb");
  ZOL_SetInt(L, ZOL_HashSetSZString(L, RowOf(h, 1), "quantity"), 2);
  std::string path = P("t.dbf");
  ASSERT_TRUE(WriteDBF(L, path.c_str(), &v));
  // The names keep their lower case here, while the descriptors built in the tests above come out
  // in capitals. Short texts get a width of 18 and small integers a width of 10.
  EXPECT_EQ(Fields(path), (std::vector<std::string>{"name:C:18:0", "quantity:N:10:0"}));
  EXPECT_EQ(Record(path, 2), " bb                         2");
  TObject back;
  ASSERT_TRUE(ReadDBF(L, path.c_str(), &back));
  // The source is changed to reals before the comparison, because Text shows an integer and a real
  // of equal value differently, as in 1 and 1.0.
  ZOL_SetReal(L, ZOL_HashSetSZString(L, RowOf(h, 0), "quantity"), 1.0);  // numbers read as reals
  ZOL_SetReal(L, ZOL_HashSetSZString(L, RowOf(h, 1), "quantity"), 2.0);
  EXPECT_EQ(Text(&back), Text(&v));
  ZOL_FreeObjectContent(L, &v);
  ZOL_FreeObjectContent(L, &back);
}

TEST_F(DbfTable, TypeInference) {
  struct Case {
    const char* name;
    const char* field;
    void (*fill)(ZOL_State* L, TObject* a, TObject* b);
    const char* desc;
    const char* first;  // the first record's field bytes
  };
  // Day 45000 is 2023-03-15 and a half day is 12:00. Day 5 is 1900-01-04. The name alone does not
  // make a date, as the values must suit it too. Widths follow the printed text: -2147483648 has
  // 11 characters, and -1e20 with 5 decimals has a sign, 21 digits, a point and 5 more digits, 28
  // in all.
  const Case cases[] = {
      {"day numbers under a date name", "TradeDate",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetInt(L, a, 45000), ZOL_SetInt(L, b, 45001); }, "D:8:0",
       "20230315"},
      {"a fraction makes it a date-time", "date",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetReal(L, a, 45000.5), ZOL_SetInt(L, b, 45001); }, "T:14:0",
       "20230315120000"},
      {"GBK day word", "\xC8\xD5\xC6\xDA",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetInt(L, a, 45000), ZOL_SetInt(L, b, 45001); }, "D:8:0",
       "20230315"},
      {"no date name: integers", "n",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetInt(L, a, 45000), ZOL_SetInt(L, b, -2147483647 - 1); },
       "N:11:0", "      45000"},
      {"integers out of the day range under a date name are date-times", "day",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetInt(L, a, 5), ZOL_SetInt(L, b, 6); }, "T:14:0",
       "19000104000000"},
      {"reals below the day range under a date name", "day",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetReal(L, a, 5.5), ZOL_SetInt(L, b, 6); }, "N:20:5",
       "             5.50000"},
      {"reals", "x", [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetReal(L, a, 1.25), ZOL_SetInt(L, b, 3); },
       "N:20:5", "             1.25000"},
      {"a wide real widens the field", "x",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetReal(L, a, -1e20), ZOL_SetInt(L, b, 3); }, "N:28:5",
       "-100000000000000000000.00000"},
      {"a 64-bit integer", "x",
       [](ZOL_State* L, TObject* a, TObject* b) { ZOL_SetInt64(L, a, 5000000000LL), ZOL_SetInt(L, b, 3); }, "N:20:5",
       "    5000000000.00000"},
      {"missing in one row: text", "x", [](ZOL_State* L, TObject* a, TObject*) { ZOL_SetReal(L, a, 2.5); }, "C:18:0",
       "2.500000          "},
      {"long text", "x",
       [](ZOL_State* L, TObject* a, TObject* b) {
         // Thirty characters are more than the usual 18, so the text field grows to hold the
         // longest value.
         ZOL_SetString(L, a, std::string(30, 'q').c_str()), ZOL_SetInt(L, b, 1);
       },
       "C:30:0", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"},
  };
  for (const Case& c : cases) {
    TObject v;
    Hash* h = Rows(&v, 2);
    TObject a, b;
    c.fill(L, &a, &b);
    // A cell that fill left untouched is still nil and is not added, which is how the case of a
    // field missing in one row comes about.
    if (a.tag != ZOL_TNIL) ZOL_DupObject(L, ZOL_HashSetSZString(L, RowOf(h, 0), c.field), &a, true);
    if (b.tag != ZOL_TNIL) ZOL_DupObject(L, ZOL_HashSetSZString(L, RowOf(h, 1), c.field), &b, true);
    // Gives the second row a field of its own even when b is nil. It is added after the tested
    // field, which therefore stays first in the descriptors.
    ZOL_SetInt(L, ZOL_HashSetSZString(L, RowOf(h, 1), "other"), 0);
    std::string path = P("infer.dbf");
    ASSERT_TRUE(WriteDBF(L, path.c_str(), &v)) << c.name;
    const std::vector<std::string> f = Fields(path);
    EXPECT_EQ(f[0], std::string(c.field) + ":" + c.desc) << c.name;
    // Position 0 is the delete flag, so the comparison starts at 1 and covers as many bytes as the
    // case lists.
    EXPECT_EQ(Record(path, 1).substr(1, std::strlen(c.first)), c.first) << c.name;
    for (TObject* o : {&v, &a, &b}) ZOL_FreeObjectContent(L, o);
  }
}

TEST_F(DbfTable, RefusedTablesLeaveNoFile) {
  struct Case {
    const char* name;
    void (*build)(ZOL_State* L, TObject* v, TObject* info);
  };
  // Calling this again for the same row must give the same table, since the case of names equal
  // after the cut adds its two fields through two calls.
  auto row = [](ZOL_State* L, TObject* v, int i) {
    return ZOL_ForceTable(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, v, 2), i), 2);
  };
  // A static variable can be used in a lambda without being captured. The builders below thus stay
  // free of captures and can convert to the function pointers in Case.
  static decltype(row) R = row;
  const Case cases[] = {
      {"a string row key",
       [](ZOL_State* L, TObject* v, TObject*) {
         ZOL_SetInt(
             L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, v, 1), "r"), 1), "a"),
             1);
       }},
      {"an empty table", [](ZOL_State* L, TObject* v, TObject*) { ZOL_ForceTable(L, v, 0); }},
      {"rows without fields", [](ZOL_State* L, TObject* v, TObject*) { R(L, v, 0); }},
      {"keys not from 0",
       [](ZOL_State* L, TObject* v, TObject*) { ZOL_SetInt(L, ZOL_HashSetSZString(L, R(L, v, 1), "a"), 1); }},
      {"a row that is no table",
       [](ZOL_State* L, TObject* v, TObject*) {
         ZOL_SetInt(L, ZOL_HashSetSZString(L, R(L, v, 0), "a"), 1);
         // Row 0 is good and row 1 is the integer 5, so the refusal has to come from looking at
         // every row and not just the first.
         ZOL_SetInt(L, ZOL_HashSetInt(L, v->value.h, 1), 5);
       }},
      {"an integer field key",
       [](ZOL_State* L, TObject* v, TObject*) { ZOL_SetInt(L, ZOL_HashSetInt(L, R(L, v, 0), 3), 1); }},
      {"names equal after the cut",
       [](ZOL_State* L, TObject* v, TObject*) {
         // Both names keep the same 10 bytes, abcdefghij, and two fields of one name could not be
         // told apart in the file.
         ZOL_SetInt(L, ZOL_HashSetSZString(L, R(L, v, 0), "abcdefghijX"), 1);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, R(L, v, 0), "abcdefghijY"), 1);
       }},
      {"a number wider than its field",
       [](ZOL_State* L, TObject* v, TObject* info) {
         // With 2 decimals the value prints as 123.46, which is 6 characters for a width of 5.
         // Here the write is refused as a whole, whereas SetField fills such a field with stars.
         ZOL_SetReal(L, ZOL_HashSetSZString(L, R(L, v, 0), "a"), 123.456);
         Hash* e = ZOL_ForceTable(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, info, 1), "a"), 3);
         ZOL_SetString(L, ZOL_HashSetSZString(L, e, "Type"), "N");
         ZOL_SetInt(L, ZOL_HashSetSZString(L, e, "Width"), 5);
         ZOL_SetInt(L, ZOL_HashSetSZString(L, e, "Dec"), 2);
       }},
      {"a real too wide for any field",
       [](ZOL_State* L, TObject* v, TObject*) { ZOL_SetReal(L, ZOL_HashSetSZString(L, R(L, v, 0), "a"), 1e300); }},
  };
  for (const Case& c : cases) {
    TObject v, info;
    c.build(L, &v, &info);
    std::string path = P("refused.dbf");
    // All cases use one path, so it is cleared first. A file found after the call can then only
    // come from that call.
    unlink(path.c_str());
    // Cases that leave info untouched pass a null pointer, so the writer infers the fields. Only a
    // table is passed on as column information.
    EXPECT_FALSE(WriteDBFWithColInfo(L, path.c_str(), &v, info.tag == ZOL_THASH ? &info : nullptr)) << c.name;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << c.name;
    ZOL_FreeObjectContent(L, &v);
    ZOL_FreeObjectContent(L, &info);
  }
}

TEST_F(DbfTable, ColumnInformation) {
  struct Spec {
    const char* type;
    int64_t width, dec;
    bool ok;
  };
  const Spec specs[] = {
      {"N", 8, 2, true},    {"C", 255, 0, true}, {"I", 4, 0, true},   {"B", 8, 0, true},
      {"N", 256, 0, false}, {"N", 0, 0, false},  {"N", 5, 5, false},  {"N", 5, -1, false},
      {"I", 8, 0, false},   {"B", 4, 0, false},  {"NN", 8, 2, false}, {"", 8, 2, false},
  };
  for (const Spec& s : specs) {
    TObject v, info;
    Hash* h = Rows(&v, 1);
    ZOL_SetReal(L, ZOL_HashSetSZString(L, RowOf(h, 0), "a"), 3.14159);
    Hash* e = ZOL_ForceTable(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, &info, 1), "a"), 3);
    ZOL_SetString(L, ZOL_HashSetSZString(L, e, "Type"), s.type);
    ZOL_SetInt64(L, ZOL_HashSetSZString(L, e, "Width"), s.width);
    ZOL_SetInt64(L, ZOL_HashSetSZString(L, e, "Dec"), s.dec);
    std::string path = P("info.dbf");
    unlink(path.c_str());
    EXPECT_EQ(WriteDBFWithColInfo(L, path.c_str(), &v, &info), s.ok) << s.type << s.width << "." << s.dec;
    if (s.ok) {
      TObject back;
      ASSERT_TRUE(ReadDBFColInfo(L, path.c_str(), &back));
      // The column information read back has the same shape as the one written, a table by field
      // name whose entries hold Type, Width and Dec, so it can be compared entry by entry.
      TObject* got = ZOL_HashGetSZString(L, back.value.h, "a");
      EXPECT_STREQ(ZOL_AsString(ZOL_HashGetSZString(L, got->value.h, "Type")), s.type);
      EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, got->value.h, "Width")), s.width);
      EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, got->value.h, "Dec")), s.dec);
      ZOL_FreeObjectContent(L, &back);
    }
    ZOL_FreeObjectContent(L, &v);
    ZOL_FreeObjectContent(L, &info);
  }
  // An N 8.2 field writes 3.14159 as four spaces and 3.14.
  TObject v, info;
  ZOL_SetReal(L, ZOL_HashSetSZString(L, RowOf(Rows(&v, 1), 0), "a"), 3.14159);
  Hash* e = ZOL_ForceTable(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, &info, 1), "a"), 3);
  ZOL_SetString(L, ZOL_HashSetSZString(L, e, "Type"), "N");
  ZOL_SetInt(L, ZOL_HashSetSZString(L, e, "Width"), 8);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, e, "Dec"), 2);
  ASSERT_TRUE(WriteDBFWithColInfo(L, P("pi.dbf").c_str(), &v, &info));
  // The text is one byte longer than the field: the first of its five blanks is the delete flag.
  EXPECT_EQ(Record(P("pi.dbf"), 1), "     3.14");
  TObject notTable;
  ZOL_SetInt(L, &notTable, 1);
  EXPECT_FALSE(WriteDBFWithColInfo(L, P("pi2.dbf").c_str(), &v, &notTable));
  ZOL_FreeObjectContent(L, &v);
  ZOL_FreeObjectContent(L, &info);
}

TEST_F(DbfTable, ValuesByTypeWhenReading) {
  // One record, a field per type, bytes laid out by hand.
  struct F {
    const char* name;
    char type;
    std::string bytes;
    const char* value;
  };
  // The value 3.5 has an exact binary form, so copying its 8 bytes into the B field and reading
  // them back gives the same number without rounding.
  const double pi = 3.5;
  std::string dbl(8, '\0');
  std::memcpy(&dbl[0], &pi, 8);
  const F fields[] = {
      {"C", 'C', "  two words  ", "\"  two words\""},
      {"N", 'N', "  -1.5", "-1.5"},
      {"NNUL", 'N', std::string("\0 12", 4), "NIL"},
      // No number is nil; a stored zero stays 0. '*' around a number is padding (as dbfread reads it).
      {"NBLANK", 'N', "        ", "NIL"},
      {"NBLANK1", 'N', " ", "NIL"},
      {"NZERO", 'N', "       0", "0.0"},
      {"NPAD", 'N', "  12", "12.0"},
      {"NSTARS", 'N', "****", "NIL"},
      {"NSTAR1", 'N', "*", "NIL"},
      {"NSTAR12", 'N', "*12", "12.0"},
      {"N12STAR", 'N', " 12*", "12.0"},
      {"NMIXED", 'N', " ** *", "NIL"},
      {"NBLANKNUL", 'N', std::string("  \0 5", 5), "NIL"},
      {"NEMPTY", 'N', "", "NIL"},
      {"FBLANK", 'F', "      ", "NIL"},
      {"FSTARS", 'F', "***", "NIL"},
      {"FNUM", 'F', " 2.5e1", "25.0"},
      {"D8", 'D', "20230315", "45000.0"},
      {"D10", 'D', "03/15/2023", "45000.0"},
      // No date (blanks, zeros) and no date the calendar has are nil, not day 0.
      {"DBAD", 'D', "2023ab15", "NIL"},
      {"DBLANK", 'D', "        ", "NIL"},
      {"DZEROS", 'D', "00000000", "NIL"},
      {"D10BLANK", 'D', "          ", "NIL"},
      {"D10SLASH", 'D', "  /  /    ", "NIL"},
      {"DDEC31", 'D', "20231231", "45291.0"},
      {"DDEC32", 'D', "20231232", "NIL"},
      {"DMONTH13", 'D', "20231301", "NIL"},
      {"DFEB29", 'D', "20240229", "45351.0"},
      {"DFEB29X", 'D', "20230229", "NIL"},
      {"DNUL", 'D', std::string(8, '\0'), "NIL"},
      // A date or date-time field of a width no form has is nil, whatever it holds.
      {"D6", 'D', "202303", "NIL"},
      {"D6BLANK", 'D', "      ", "NIL"},
      {"D6ZEROS", 'D', "000000", "NIL"},
      {"D9", 'D', "202303150", "NIL"},
      {"D12", 'D', "202303151200", "NIL"},
      {"DEMPTY", 'D', "", "NIL"},
      {"T12", 'T', "202303151200", "NIL"},
      {"T12ZEROS", 'T', "000000000000", "NIL"},
      {"T7NUL", 'T', std::string(7, '\0'), "NIL"},
      {"T16", 'T', "2023031512000000", "NIL"},
      {"T8ZEROS", 'T', "00000000", "NIL"},
      {"T14", 'T', "20230315120000", "45000.5"},
      {"T19", 'T', "03/15/2023 18:00:00", "45000.75"},
      {"T3", 'T', "abc", "NIL"},
      {"TBLANK", 'T', "              ", "NIL"},
      {"T19BLANK", 'T', "                   ", "NIL"},
      {"TBLANK8", 'T', "        ", "NIL"},
      {"TBADDAY", 'T', "20230230120000", "NIL"},
      {"TNOTIME", 'T', "20230315      ", "NIL"},
      {"I", 'I', std::string("\xFE\xFF\xFF\xFF", 4), "-2"},
      {"ISHORT", 'I', "ab", "NIL"},
      {"B", 'B', dbl, "3.5"},
      {"Y", 'Y', std::string("\x10\x27\0\0\0\0\0\0", 8), "1.0"},
      // dBase's letters in either case; its unset blank and '?', and any other byte, are nil.
      {"L1", 'L', "T", "1"},
      {"L2", 'L', "y", "1"},
      {"L3", 'L', "?t", "1"},
      {"L4", 'L', "F", "0"},
      {"L5", 'L', std::string("\0", 1), "NIL"},
      {"LN", 'L', "n", "0"},
      {"LF2", 'L', " f", "0"},
      {"LBLANK", 'L', " ", "NIL"},
      {"LQ", 'L', "?", "NIL"},
      {"LQ2", 'L', "? ", "NIL"},
      {"LX", 'L', "X", "NIL"},
      {"LONE", 'L', "1", "NIL"},
      {"M", 'M', "0000000001", "\"Memo\""},
      {"G", 'G', "1", "\"General\""},
      {"P", 'P', "1", "\"Picture\""},
      {"Q", 'Q', "1", "\"Other\""},
  };
  std::vector<TDBFField> defs;
  for (const F& f : fields) {
    TDBFField d;
    // The name is copied without a length check, so a name added to the list must fit in 10
    // characters and the terminator.
    std::strcpy(d.name, f.name);
    d.type = f.type;
    // The width is exactly the size of the bytes, so no padding gets into the values. For NEMPTY
    // and DEMPTY it is 0.
    d.length = uint32_t(f.bytes.size());
    defs.push_back(d);
  }
  std::string path = P("types.dbf");
  TDBF dbf;
  dbf.New(path.c_str(), defs.data(), int(defs.size()));
  dbf.ClearRecordBuffer();
  // The form with an explicit length is used because some values contain zero bytes, which would
  // end a C string. It also has to store the bytes as they are, so that stars or blanks reach an N
  // field without being turned into a number.
  for (size_t i = 0; i < defs.size(); ++i) dbf.SetField(int(i), fields[i].bytes.data(), fields[i].bytes.size());
  dbf.AppendRecord();
  // A second, blank record is added and then deleted, so that the row count checked below shows
  // whether the reader passes over deleted records.
  dbf.ClearRecordBuffer();
  dbf.AppendRecord();
  dbf.DeleteRecord(2);
  dbf.Close();
  TObject v;
  ASSERT_TRUE(ReadDBF(L, path.c_str(), &v));
  EXPECT_EQ(ZOL_HashRawGetN(v.value.h), 1);  // the deleted record is skipped
  Hash* row = ZOL_HashGetInt(v.value.h, 0)->value.h;
  for (const F& f : fields) {
    TObject* cell = ZOL_HashGetSZString(L, row, f.name);
    EXPECT_EQ(Text(cell), f.value) << f.name;
  }
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(DbfTable, ThroughTheManager) {
  TObject v, back;
  Hash* h = Rows(&v, 3);
  for (int i = 0; i < 3; ++i) {
    ZOL_SetString(L, ZOL_HashSetSZString(L, RowOf(h, i), "Code"), ("c" + std::to_string(i)).c_str());
    // Reals are used because numbers come back as reals, so the texts can be compared without
    // converting the source first.
    ZOL_SetReal(L, ZOL_HashSetSZString(L, RowOf(h, i), "Px"), 1.5 * i);
  }
  // Neither directory exists yet, so the export must create both before it can write the file.
  std::string path = dir_.Path("deep/dir/t.dbf");
  ASSERT_TRUE(ZOL_ExportObj(ftDBF, L, &v, path.c_str(), nullptr, true, true));
  ASSERT_TRUE(ZOL_ImportObj(ftDBF, L, &back, path.c_str(), nullptr, nullptr, nullptr, true, true, false, false));
  EXPECT_EQ(Text(&back), Text(&v));
  std::u16string wide = zolv2g::UTF8ToU16(path.c_str(), 0);
  // The earlier result is replaced by 1, so the equal text below can only come from the wide-path
  // import.
  ZOL_SetInt(L, &back, 1);
  ASSERT_TRUE(ZOL_ImportObjW(ftDBF, L, &back, wide.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0));
  EXPECT_EQ(Text(&back), Text(&v));
  ASSERT_TRUE(ZOL_ExportObjW(ftDBF, L, &back, wide.c_str(), nullptr, false, false));
  EXPECT_FALSE(ZOL_ImportObj(ftDBF, L, &back, P("none.dbf").c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0));
  // A failed import leaves nil in the target and not the table it held before.
  EXPECT_EQ(back.tag, ZOL_TNIL);
  // An integer is no table, so this export must fail, but only after its directory has been made.
  ZOL_SetInt(L, &v, 3);
  EXPECT_FALSE(ZOL_ExportObj(ftDBF, L, &v, P("x/n.dbf").c_str(), nullptr, false, false));
  struct stat st;
  EXPECT_EQ(stat(P("x").c_str(), &st), 0);  // directories come first
  ZOL_FreeObjectContent(L, &v);
  ZOL_FreeObjectContent(L, &back);
}

}  // namespace
