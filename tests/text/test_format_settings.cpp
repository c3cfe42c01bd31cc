// Format settings. What is built at load (the compare locale from LANG, the
// process settings, the per-thread settings) is checked in a child process
// started with the environment of each case, since the C library caches
// locale data and the settings are filled once per process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/date_format.h"
#include "runtime/text/date_parse.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"
#include "runtime/value/state_format.h"

// POSIX leaves this declaration to the program. RunChild reads the table entry by entry to build
// the child's environment from it.
extern char** environ;

namespace {

// GBK bytes written by hand.
const std::string kNian = "\xC4\xEA";             // 年
const std::string kYue = "\xD4\xC2";              // 月
const std::string kRi = "\xC8\xD5";               // 日
const std::string kShi = "\xCA\xB1";              // 时
const std::string kFen = "\xB7\xD6";              // 分
const std::string kMiao = "\xC3\xEB";             // 秒
const std::string kShangWu = "\xC9\xCF\xCE\xE7";  // 上午
const std::string kXiaWu = "\xCF\xC2\xCE\xE7";    // 下午
const std::string kYen = "\xA3\xA4";              // ￥ (fullwidth yen sign)

// Turns a value into text that stays on one line of the dump and holds no '='. Control bytes,
// bytes from 0x7F up, the backslash and '=' each become a backslash, an x and two hex digits, so
// kYue turns into the eight characters \xD4\xC2. A raw newline or '=' would break the line and key
// splitting in RunChild. Unescape is the inverse, so the two have to change together.
std::string Escape(const std::string& s) {
  std::string out;
  char buf[8];
  // The unsigned type matters: a GBK byte such as 0xD4 in a signed char would be negative, pass
  // the c < 0x20 test for the wrong reason and print as a long run of hex digits that overflows
  // the two expected.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '\\' || c == '=') {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Rebuilds the bytes Escape wrote. The length test asks for three characters after the backslash,
// so a cut-off sequence at the end of the text is copied as it stands instead of being read past
// the end.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
      // Moves to the second hex digit; the loop's own ++i then steps past it. For \xC2 at index 4
      // the next character looked at is at index 8.
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Writes one "prefix, key, =, value" line per item. The prefix keeps several records apart in one
// file ("global.", "locale.", "thread."), and NamedSettingsFindUsersNames uses an empty prefix to
// compare two whole records as text. A field added here is covered by that comparison as well.
// Eras appear just as a count, so two records with different eras of the same number give the same
// dump.
void DumpSettings(std::ostream& os, const std::string& p, const TFormatSettings& fs) {
  auto put = [&](const std::string& k, const std::string& v) { os << p << k << "=" << Escape(v) << "\n"; };
  put("CurrencyString", fs.CurrencyString);
  // The number formats go through to_string because streaming a byte-sized integer would write the
  // character with that code instead of its digits.
  put("CurrencyFormat", std::to_string(fs.CurrencyFormat));
  put("CurrencyDecimals", std::to_string(fs.CurrencyDecimals));
  // Building a one-character string keeps a separator of value 0 as one byte, which Escape writes
  // as \x00. CLocale relies on this when it expects a NUL thousand separator rather than an empty
  // text.
  put("DateSeparator", std::string(1, fs.DateSeparator));
  put("TimeSeparator", std::string(1, fs.TimeSeparator));
  put("ListSeparator", std::string(1, fs.ListSeparator));
  put("ShortDateFormat", fs.ShortDateFormat);
  put("LongDateFormat", fs.LongDateFormat);
  put("TimeAMString", fs.TimeAMString);
  put("TimePMString", fs.TimePMString);
  put("ShortTimeFormat", fs.ShortTimeFormat);
  put("LongTimeFormat", fs.LongTimeFormat);
  for (int i = 0; i < 12; ++i) {
    put("ShortMonthNames" + std::to_string(i), fs.ShortMonthNames[i]);
    put("LongMonthNames" + std::to_string(i), fs.LongMonthNames[i]);
  }
  for (int i = 0; i < 7; ++i) {
    put("ShortDayNames" + std::to_string(i), fs.ShortDayNames[i]);
    put("LongDayNames" + std::to_string(i), fs.LongDayNames[i]);
  }
  put("Eras", std::to_string(fs.EraInfo.size()));
  put("ThousandSeparator", std::string(1, fs.ThousandSeparator));
  put("DecimalSeparator", std::string(1, fs.DecimalSeparator));
  put("TwoDigitYearCenturyWindow", std::to_string(fs.TwoDigitYearCenturyWindow));
  put("NegCurrFormat", std::to_string(fs.NegCurrFormat));
}

// The code page CodePageHook reports. The cases set it before calling ZOL_GetGFormat; with -1 they
// expect the process settings back instead of a per-thread record. It is a plain int, so it must
// not be changed while another thread may be calling the hook.
int g_codePage = -1;
// Answers the code page question and returns 0 to other operations. The cast through int64_t keeps
// the sign, so -1 arrives as 64 set bits.
uint64_t CodePageHook(ZOL_State*, int op, uint64_t, uint64_t) {
  return op == ZOL_HOOK_CODEPAGE ? static_cast<uint64_t>(static_cast<int64_t>(g_codePage)) : 0;
}

// A folder where the compiled locales are found under both spellings of the
// codeset ("en_US.UTF-8" and "en_US.utf8"), as an installed system has them.
// Removed when the program ends.
struct TempLocaleDir {
  // Stays empty until the folder has been created, which is how the destructor knows whether there
  // is something to remove.
  std::string path;
  std::vector<std::string> links;
  // Records a link once symlink has succeeded, so the destructor unlinks what was made here.
  // symlink does not check its target: a locale absent from ZOL_LOCPATH still gives a recorded,
  // dangling link, and the failure shows later when that locale is opened.
  void Link(const std::string& target, const std::string& name) {
    const std::string l = path + "/" + name;
    if (symlink(target.c_str(), l.c_str()) == 0) links.push_back(l);
  }
  // The links go first because rmdir refuses a folder that still has entries. unlink removes the
  // link itself and leaves the compiled locale it points to untouched.
  ~TempLocaleDir() {
    for (const std::string& l : links) unlink(l.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
};

// Builds the folder on the first call and returns the same path afterwards. The result is empty
// when ZOL_LOCPATH is unset or empty, or when the folder cannot be created, so cases that need the
// locales assert on that first.
std::string LocaleDir() {
  // Declared before dir because the initialiser of dir fills it in. As a static it keeps the
  // folder until the program exits, by which time RunChild has waited for its children.
  static TempLocaleDir tmp;
  static std::string dir = [] {
    const char* src = std::getenv("ZOL_LOCPATH");
    if (!src || !*src) return std::string();
    // A writable array, since mkdtemp replaces the six X characters in place with the name it
    // chose.
    char tmpl[] = "/tmp/zol_locXXXXXX";
    if (!mkdtemp(tmpl)) return std::string();
    tmp.path = tmpl;
    const std::string from(src);
    for (const char* n : {"en_US", "zh_CN", "ja_JP", "de_DE", "fi_FI", "sv_FI", "sr_RS"}) {
      tmp.Link(from + "/" + n + ".UTF-8", std::string(n) + ".UTF-8");
      tmp.Link(from + "/" + n + ".UTF-8", std::string(n) + ".utf8");
    }
    tmp.Link(from + "/sr_RS.UTF-8@latin", "sr_RS.UTF-8@latin");
    tmp.Link(from + "/sr_RS.UTF-8@latin", "sr_RS.utf8@latin");
    // Names spelt in lower case, as a system may have them: one for a locale
    // found under no other name here, and one that stands for another locale
    // than its name says, so that the order of the tries shows.
    tmp.Link(from + "/lzh_TW.UTF-8", "lzh_tw.utf8");
    tmp.Link(from + "/de_DE.UTF-8", "fi_fi.utf8");
    tmp.Link(from + "/zh_CN.GBK", "zh_CN.GBK");
    tmp.Link(from + "/zh_CN.GB18030", "zh_CN.GB18030");
    // LOCPATH comes first in the search; keep the system's C.utf8 beside it.
    tmp.Link("/usr/lib/locale/C.utf8", "C.utf8");
    return tmp.path;
  }();
  return dir;
}

using Dump = std::map<std::string, std::string>;

// Runs this program's child case with LANG set (or unset when null).
Dump RunChild(const char* lang) {
  Dump result;
  const std::string dir = LocaleDir();
  char tmpl[] = "/tmp/zol_fsdumpXXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return result;
  // mkstemp has created the file and so reserved its name. The descriptor is not needed, since the
  // child opens the file by the name passed in ZOL_FS_DUMP.
  close(fd);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    // rfind with position 0 is a prefix test. The LC_ variables have to go because LC_ALL and the
    // single categories take precedence over LANG. The names set again below are dropped too, as a
    // second entry with the same name would leave it open which one a lookup finds.
    if (kv.rfind("LANG=", 0) == 0 || kv.rfind("LC_", 0) == 0 || kv.rfind("LOCPATH=", 0) == 0 ||
        kv.rfind("LANGUAGE=", 0) == 0 || kv.rfind("ZOL_FS_DUMP=", 0) == 0 || kv.rfind("TZ=", 0) == 0)
      continue;
    env.push_back(kv);
  }
  env.push_back("LOCPATH=" + dir);
  env.push_back(std::string("ZOL_FS_DUMP=") + tmpl);
  env.push_back("TZ=UTC");
  // A null lang adds no entry at all, which differs from an empty LANG= entry and gives the case
  // of an unset variable.
  if (lang) env.push_back(std::string("LANG=") + lang);
  std::vector<char*> envp;
  // The pointers refer to the characters inside env, so env must not grow or change between here
  // and the spawn. posix_spawn finds the end of the array by the null pointer appended after the
  // loop.
  for (auto& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  // Selects the dumping case alone. That case does not call RunChild, so the child starts no
  // further children.
  std::string filter = "--gtest_filter=FormatSettingsChild.Dump";
  char* argv[] = {&self[0], &filter[0], nullptr};
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptor 1 is standard output: the child's own test report is discarded instead of being
  // mixed into the parent's. Standard error is left connected.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns an error number directly, with 0 for success, and pid is usable just in
  // that case.
  const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return result;
  int status = 0;
  // The dump is read after the child has ended, so its stream has been flushed and closed and the
  // file is complete.
  waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only for a process that exited by itself, hence the order of the two
  // tests. A child killed by a signal fails the first one.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child for LANG " << (lang ? lang : "(unset)");
  std::ifstream in(tmpl);
  std::string line;
  while (std::getline(in, line)) {
    // The first '=' ends the key: the keys contain none, and Escape has encoded those in the
    // values.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) result[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
  }
  std::remove(tmpl);
  return result;
}

// Points this process's own locale search at the linked folder. Its work is done by the
// constructor, which Open triggers once through a static object.
class LocPath {
 public:
  LocPath() { setenv("LOCPATH", LocaleDir().c_str(), 1); }
};

// Opens a locale for the in-process cases. The static makes sure LOCPATH is set before the first
// lookup made here. A non-null result belongs to the caller, who releases it with freelocale; null
// means that no locale was found under the name.
locale_t Open(const char* name) {
  static LocPath lp;
  return newlocale(LC_ALL_MASK, name, nullptr);
}

}  // namespace

// The child side: dumps what was built at load into the file ZOL_FS_DUMP names.
TEST(FormatSettingsChild, Dump) {
  const char* out = std::getenv("ZOL_FS_DUMP");
  // In an ordinary run the variable is absent and the case is skipped, which does not count as a
  // failure.
  if (!out) GTEST_SKIP() << "runs only as a child of the cases below";
  std::ofstream os(out);
  const char* name = UTF8CompareLocaleName.load();
  os << "compare=" << Escape(name ? name : "(null)") << "\n";
  os << "compareHandle=" << (UTF8CompareLocale.load() ? 1 : 0) << "\n";
  os << "sysLocale=" << (SysLocale.Locale.load() ? 1 : 0) << "\n";
  os << "farEast=" << SysLocale.FarEast << "\n";
  DumpSettings(os, "global.", GlobalFormatSet);
  DumpSettings(os, "locale.", LocaleFormatSet());
  os << "machineIsGlobal=" << (GetMachineFormatSet() == &GlobalFormatSet) << "\n";

  // Per-state settings.
  os << "nullState=" << (ZOL_GetGFormat(nullptr) == &GlobalFormatSet) << "\n";
  ZOL_State st;
  // Zeroing leaves the hook null, which is the state the noHook line asks about before the hook is
  // installed.
  std::memset(&st, 0, sizeof st);
  os << "noHook=" << (ZOL_GetGFormat(&st) == &GlobalFormatSet) << "\n";
  st.hook = CodePageHook;
  g_codePage = -1;
  os << "noCodePage=" << (ZOL_GetGFormat(&st) == &GlobalFormatSet) << "\n";
  g_codePage = 936;
  TFormatSettings* t1 = ZOL_GetGFormat(&st);
  DumpSettings(os, "thread.", *t1);
  // Same code page: the same record, not refilled.
  t1->ShortDateFormat = "marker";
  TFormatSettings* t2 = ZOL_GetGFormat(&st);
  os << "threadSame=" << (t1 == t2 && t2->ShortDateFormat == "marker") << "\n";
  g_codePage = 65001;
  TFormatSettings* t3 = ZOL_GetGFormat(&st);
  // t1, t2 and t3 are expected to be one address, so a change of code page refills the thread's
  // record in place. A pointer kept from an earlier call therefore sees the new content.
  os << "threadRefilled=" << (t3 == t1 && t3->ShortDateFormat != "marker") << "\n";
  os << "threadNotGlobal=" << (t3 != &GlobalFormatSet) << "\n";

  // Texts written for storage under this locale, read back by the parent.
  const TDateTime when = Vq_EncodeDateTime(2024, 1, 5, 12, 34, 56, 0);
  for (auto [key, fs] : {std::pair<const char*, const TFormatSettings*>{"global", &GlobalFormatSet}, {"thread", t3}}) {
    char* dt = Vq_DateTimeToStr(when, fs);
    char* t = Vq_TimeToStr(when, fs);
    // Within the loop this name hides the ZOL_State declared above.
    char* st = Vq_DateTimeToString("t", fs, when);  // the short-time token
    os << key << ".dateTimeText=" << Escape(dt) << "\n" << key << ".timeText=" << Escape(t) << "\n";
    os << key << ".shortTimeText=" << Escape(st) << "\n";
    // The three texts are heap memory released by the caller with ZOL_Free. Escape has already
    // copied their content into the file by now.
    ZOL_Free(dt);
    ZOL_Free(t);
    ZOL_Free(st);
  }
}

// ---- Load-time settings by LANG ------------------------------------------------

TEST(FormatSettingsLoad, EnglishWhenLangUnset) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would leave the list without a common element type.
  for (const char* lang : {static_cast<const char*>(nullptr), "en_US.UTF-8"}) {
    SCOPED_TRACE(lang ? lang : "LANG unset");
    Dump d = RunChild(lang);
    // Expected for both inputs: an unset LANG falls back to US English, and "UTF-8" is recorded in
    // the spelling "utf8".
    EXPECT_EQ(d["compare"], "en_US.utf8");
    EXPECT_EQ(d["compareHandle"], "1");
    EXPECT_EQ(d["sysLocale"], "1");
    EXPECT_EQ(d["farEast"], "1");
    const std::map<std::string, std::string> global = {
        {"ShortDateFormat", "yyyy-mm-dd"},
        {"DateSeparator", "-"},
        {"ShortTimeFormat", "hh:nn"},
        {"LongTimeFormat", "hh:nn:ss"},
        {"DecimalSeparator", "."},
        {"ThousandSeparator", ","},
        {"TwoDigitYearCenturyWindow", "50"},
        {"ListSeparator", ","},
        {"TimeSeparator", ":"},
        {"LongDateFormat", "ddd dd MMM yyyy hh:nn:ss AMPM "},
        {"CurrencyString", "$"},
        {"CurrencyFormat", "0"},
        {"NegCurrFormat", "1"},
        {"CurrencyDecimals", "2"},
        {"TimeAMString", "AM"},
        {"TimePMString", "PM"},
        {"ShortMonthNames0", "Jan"},
        {"LongMonthNames11", "December"},
        {"ShortDayNames0", "Sun"},
        {"LongDayNames6", "Saturday"},
        {"Eras", "0"},
    };
    for (const auto& kv : global) EXPECT_EQ(d["global." + kv.first], kv.second) << kv.first;
    // The locale's own settings, before the load-time overrides.
    EXPECT_EQ(d["locale.ShortDateFormat"], "MM/dd/yyyy");
    EXPECT_EQ(d["locale.DateSeparator"], "/");
    // The short and the long format agree here because both of the locale's time formats are
    // 12-hour ones, the same text that %X and %r give in TranslationTable.
    EXPECT_EQ(d["locale.ShortTimeFormat"], "hh:nn:ss AMPM");
    EXPECT_EQ(d["locale.LongTimeFormat"], "hh:nn:ss AMPM");
    EXPECT_EQ(d["machineIsGlobal"], "1");
    EXPECT_EQ(d["nullState"], "1");
    EXPECT_EQ(d["noHook"], "1");
    EXPECT_EQ(d["noCodePage"], "1");
    EXPECT_EQ(d["threadSame"], "1");
    EXPECT_EQ(d["threadRefilled"], "1");
    EXPECT_EQ(d["threadNotGlobal"], "1");
    // Charset names are no locale names: the thread settings are the compare
    // locale's, without the date overrides.
    EXPECT_EQ(d["thread.ShortDateFormat"], "MM/dd/yyyy");
    EXPECT_EQ(d["thread.DecimalSeparator"], ".");
  }
}

TEST(FormatSettingsLoad, CLocale) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  Dump d = RunChild("C");
  EXPECT_EQ(d["compare"], "C.utf8");
  EXPECT_EQ(d["locale.ShortDateFormat"], "MM/dd/yy");
  // The C locale defines its date and time as "%a %b %e %H:%M:%S %Y". Piece by piece that gives
  // ddd, MMM, d, HH:nn:ss and yyyy.
  EXPECT_EQ(d["locale.LongDateFormat"], "ddd MMM d HH:nn:ss yyyy");
  EXPECT_EQ(d["locale.ShortTimeFormat"], "HH:nn:ss");
  EXPECT_EQ(d["locale.LongTimeFormat"], "hh:nn:ss AMPM");
  // The C locale leaves every currency field unspecified.
  EXPECT_EQ(d["locale.CurrencyFormat"], "0");
  EXPECT_EQ(d["locale.NegCurrFormat"], "0");
  // The C library marks an unspecified digit count with CHAR_MAX. The settings are expected to
  // hold 2 then, not that marker.
  EXPECT_EQ(d["locale.CurrencyDecimals"], "2");
  EXPECT_EQ(d["locale.CurrencyString"], "");
  // A missing separator is held as the character 0, so the expected text is one NUL byte long. The
  // process settings checked next have ',' in its place.
  EXPECT_EQ(d["locale.ThousandSeparator"], std::string(1, '\0'));
  EXPECT_EQ(d["global.ThousandSeparator"], ",");
  EXPECT_EQ(d["global.ShortDateFormat"], "yyyy-mm-dd");
}

TEST(FormatSettingsLoad, ChineseGbkLangUsesUtf8CompareLocale) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  // Both spellings must lead to the same settings: the codeset in LANG is replaced by utf8 for the
  // compare locale, while the texts dumped are GBK bytes in either case.
  for (const char* lang : {"zh_CN.GBK", "zh_CN.UTF-8"}) {
    Dump d = RunChild(lang);
    EXPECT_EQ(d["compare"], "zh_CN.utf8") << lang;
    EXPECT_EQ(d["global.ShortDateFormat"], "yyyy-mm-dd");
    EXPECT_EQ(d["global.LongDateFormat"],
              "yyyy" + kNian + "MM" + kYue + "dd" + kRi + " dddd HH" + kShi + "nn" + kFen + "ss" + kMiao);
    EXPECT_EQ(d["locale.ShortDateFormat"], "yyyy" + kNian + "MM" + kYue + "dd" + kRi);
    EXPECT_EQ(d["locale.DateSeparator"], "/");  // none of "/.-" in the format
    EXPECT_EQ(d["locale.ShortTimeFormat"], "HH" + kShi + "nn" + kFen + "ss" + kMiao);
    // The Chinese time format has characters between its parts and no ':' to pick up, so the
    // default separator is expected.
    EXPECT_EQ(d["locale.TimeSeparator"], ":");
    EXPECT_EQ(d["global.TimeAMString"], kShangWu);
    EXPECT_EQ(d["global.TimePMString"], kXiaWu);
    EXPECT_EQ(d["global.ShortMonthNames0"], "1" + kYue);
    EXPECT_EQ(d["global.ShortMonthNames11"], "12" + kYue);
    EXPECT_EQ(d["global.ShortDayNames0"], kRi);
    EXPECT_EQ(d["global.CurrencyString"], kYen);
    EXPECT_EQ(d["global.CurrencyFormat"], "0");
    EXPECT_EQ(d["global.NegCurrFormat"], "2");  // n_cs_precedes 1, n_sign_posn 4: S-N
    EXPECT_EQ(d["global.CurrencyDecimals"], "2");
  }
}

TEST(FormatSettingsLoad, JapaneseEras) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  Dump d = RunChild("ja_JP.UTF-8");
  EXPECT_EQ(d["compare"], "ja_JP.utf8");
  // The same seven eras that JapaneseEraLookups goes through one by one.
  EXPECT_EQ(d["global.Eras"], "7");
  EXPECT_EQ(d["global.CurrencyDecimals"], "0");
  // The settings hold narrow text, so the UTF-8 literal is converted before it is compared with
  // what the child wrote.
  EXPECT_EQ(d["global.TimeAMString"], UTF8ToMulti("午前", 0));
}

// Under a decimal-comma locale the process settings still write '.', so what
// they write reads back anywhere; the locale's own settings keep ','.
TEST(FormatSettingsLoad, GermanDecimalCommaStaysOutOfMachineTexts) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  Dump d = RunChild("de_DE.UTF-8");
  EXPECT_EQ(d["compare"], "de_DE.utf8");
  EXPECT_EQ(d["global.DecimalSeparator"], ".");
  EXPECT_EQ(d["global.ThousandSeparator"], ",");
  EXPECT_EQ(d["locale.DecimalSeparator"], ",");
  EXPECT_EQ(d["locale.ThousandSeparator"], ".");
  EXPECT_EQ(d["thread.DecimalSeparator"], ".");
  EXPECT_EQ(d["thread.ThousandSeparator"], ",");
  EXPECT_EQ(d["thread.ShortDateFormat"], "dd.MM.yyyy");
  EXPECT_EQ(d["locale.ShortDateFormat"], "dd.MM.yyyy");
  EXPECT_EQ(d["locale.DateSeparator"], ".");
  // The minutes read mm here because %T expands to HH:mm:ss, while a separate %M gives nn. The
  // blank at the end is what remains in front of a %Z, which translates to nothing.
  EXPECT_EQ(d["locale.LongDateFormat"], "ddd dd MMM yyyy HH:mm:ss ");
  EXPECT_EQ(d["locale.ShortTimeFormat"], "HH:mm:ss");
  EXPECT_EQ(d["locale.LongTimeFormat"], "HH:mm:ss");  // empty T_FMT_AMPM: the short format
  EXPECT_EQ(d["locale.TimeAMString"], "");
  EXPECT_EQ(d["locale.CurrencyFormat"], "3");  // 1 €
  EXPECT_EQ(d["locale.NegCurrFormat"], "8");   // -1 €
  EXPECT_EQ(d["global.ShortMonthNames9"], "Okt");
  EXPECT_EQ(d["global.LongDayNames0"], "Sonntag");
  EXPECT_EQ(d["global.ShortDateFormat"], "yyyy-mm-dd");
}

// Locales whose times are written with '.' ("%H.%M.%S"): the texts the
// runtime stores keep ':' and read back under another locale, through the
// long and the short time format alike; the locale's own settings keep '.'.
TEST(FormatSettingsLoad, FinnishTimeSeparatorStaysOutOfMachineTexts) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  for (const char* lang : {"fi_FI.UTF-8", "sv_FI.UTF-8"}) {
    SCOPED_TRACE(lang);
    Dump d = RunChild(lang);
    // The first five characters of lang are the language and territory, so "fi_FI.UTF-8" leads to
    // "fi_FI.utf8".
    EXPECT_EQ(d["compare"], std::string(lang, 5) + ".utf8");
    EXPECT_EQ(d["locale.TimeSeparator"], ".");
    EXPECT_EQ(d["locale.ShortTimeFormat"], "HH.nn.ss");
    EXPECT_EQ(d["locale.LongTimeFormat"], "HH.nn.ss");
    EXPECT_EQ(d["global.TimeSeparator"], ":");
    EXPECT_EQ(d["thread.TimeSeparator"], ":");
    EXPECT_EQ(d["thread.ShortTimeFormat"], "HH:nn:ss");
    EXPECT_EQ(d["thread.LongTimeFormat"], "HH:nn:ss");
    EXPECT_EQ(d["thread.ShortDateFormat"], "dd.MM.yyyy");  // dates keep the locale's order
    EXPECT_EQ(d["global.dateTimeText"], "2024-01-05 12:34:56");
    EXPECT_EQ(d["global.timeText"], "12:34:56");
    // The process settings use hh:nn for short times and drop the seconds, while the thread's
    // short format is the locale's with ':' put in and keeps them. That is why the reading back
    // below expects 12:34:00 from this text and 12:34:56 from the thread's.
    EXPECT_EQ(d["global.shortTimeText"], "12:34");
    EXPECT_EQ(d["thread.timeText"], "12:34:56");
    EXPECT_EQ(d["thread.shortTimeText"], "12:34:56");
    EXPECT_EQ(d["thread.dateTimeText"], "05.01.2024 12:34:56");
    // Read back here, under this process's own locale.
    TDateTime back = 0;
    // Asserted rather than expected, since back has no useful value to compare when the parsing
    // fails.
    ASSERT_TRUE(Vq_TryStrToDateTime(d["global.dateTimeText"].c_str(), &back, &GlobalFormatSet));
    EXPECT_DOUBLE_EQ(back, Vq_EncodeDateTime(2024, 1, 5, 12, 34, 56, 0));
    ASSERT_TRUE(Vq_TryStrToTime(d["thread.timeText"].c_str(), &back, &GlobalFormatSet));
    EXPECT_DOUBLE_EQ(back, Vq_EncodeTime(12, 34, 56, 0));
    ASSERT_TRUE(Vq_TryStrToTime(d["thread.shortTimeText"].c_str(), &back, &GlobalFormatSet));
    EXPECT_DOUBLE_EQ(back, Vq_EncodeTime(12, 34, 56, 0));
    ASSERT_TRUE(Vq_TryStrToTime(d["global.shortTimeText"].c_str(), &back, &GlobalFormatSet));
    EXPECT_DOUBLE_EQ(back, Vq_EncodeTime(12, 34, 0, 0));
  }
}

TEST(FormatSettingsLoad, UnknownLangKeepsPosix) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  Dump d = RunChild("xx_YY.UTF-8");
  // A handle exists although no locale is linked under this name, because the POSIX one stands in.
  // Code using the handle therefore does not meet null.
  EXPECT_EQ(d["compareHandle"], "1");
  EXPECT_EQ(d["compare"], "xx_YY.utf8");               // recorded even though it failed
  EXPECT_EQ(d["locale.ShortDateFormat"], "MM/dd/yy");  // the POSIX locale's
  EXPECT_EQ(d["global.ShortDateFormat"], "yyyy-mm-dd");
}

// ---- In-process: explicit locales and helpers --------------------------------------

TEST(FormatSettings, TranslationTable) {
  locale_t en = Open("en_US.UTF-8");
  ASSERT_NE(en, nullptr);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%%", "%"},
      {"%a", "ddd"},
      {"%A", "dddd"},
      {"%b", "MMM"},
      {"%h", "MMM"},
      {"%B", "MMMM"},
      {"%c", "c"},
      {"%d", "dd"},
      {"%D", "MM/dd/yy"},
      {"%e", "d"},
      {"%g", "yy"},
      {"%y", "yy"},
      {"%G", "yyyy"},
      {"%Y", "yyyy"},
      {"%H", "HH"},
      {"%I", "hh"},
      {"%k", "H"},
      {"%l", "h"},
      {"%m", "MM"},
      {"%M", "nn"},
      {"%n", "\n"},
      {"%p", "AMPM"},
      {"%P", "AMPM"},
      {"%R", "HH:mm"},
      {"%S", "ss"},
      {"%t", "\t"},
      {"%T", "HH:mm:ss"},
      {"%r", "hh:nn:ss AMPM"},
      {"%x", "MM/dd/yyyy"},
      {"%X", "hh:nn:ss AMPM"},
      {"%Ey", "y"},
      {"%Z", ""},
      {"a%", "a"},
      {"x%qy", "xy"},
      {"%Y-%m-%d", "yyyy-MM-dd"},
  };
  // Rows to watch when changing the translation: %M alone gives nn but %R and %T write mm, %x and
  // %X expand to the formats of the locale passed in, and an unknown letter or a lone % at the end
  // disappears without a trace ("x%qy" gives "xy").
  for (const Case& c : cases) EXPECT_EQ(TranslateFormatText(en, c.in), c.out) << c.in;
  EXPECT_EQ(TranslateDateFormat(en, D_FMT, "def"), "MM/dd/yyyy");
  locale_t de = Open("de_DE.UTF-8");
  ASSERT_NE(de, nullptr);
  // The third argument is what comes back when the locale's format is empty, as the German
  // T_FMT_AMPM is. For the English date format above, "def" goes unused.
  EXPECT_EQ(TranslateDateFormat(de, T_FMT_AMPM, "fallback"), "fallback");
  freelocale(en);
  freelocale(de);
}

TEST(FormatSettings, ExplicitLocale) {
  locale_t en = Open("en_US.UTF-8");
  ASSERT_NE(en, nullptr);
  TFormatSettings fs;
  fs.EraInfo.push_back(TEraInfo());  // refilled in place
  GetFormatSettings(en, fs);
  EXPECT_EQ(fs.ShortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(fs.DateSeparator, '/');
  EXPECT_EQ(fs.CurrencyString, "$");
  EXPECT_TRUE(fs.EraInfo.empty());
  // Without eras the lookups give neutral answers: index -1, offset 0, an empty name. EraYear
  // subtracts nothing and returns 2024 unchanged, so callers need no special case for such
  // locales.
  EXPECT_EQ(FindEra(45000, fs), -1);
  EXPECT_EQ(GetEraOffset(fs, 45000.0), 0);
  EXPECT_EQ(EraYear(fs, 2024, 45000.0), 2024);
  EXPECT_EQ(ConvertEraString(fs, 45000.0), "");
  EXPECT_EQ(GetEraYearOffset("x", fs), 0);
  freelocale(en);
}

TEST(FormatSettings, JapaneseEraLookups) {
  locale_t ja = Open("ja_JP.UTF-8");
  ASSERT_NE(ja, nullptr);
  TFormatSettings fs;
  GetFormatSettings(ja, fs);
  // The handle is released before the record is examined, so the record has to hold its own copies
  // and no pointers into the locale's data.
  freelocale(ja);
  const char* names[] = {"紀元前", "西暦", "明治", "大正", "昭和", "平成", "令和"};
  // An offset is the number to subtract from the calendar year to get the year of the era. Heisei
  // began in 1989 and has 1988, so 1989 is its year 1; 2024 minus 2018 gives Reiwa 6.
  const int offsets[] = {0, 0, 1867, 1911, 1925, 1988, 2018};
  // Stops the case on a wrong count, because the loop below indexes seven entries.
  ASSERT_EQ(fs.EraInfo.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(fs.EraInfo[i].EraName, UTF8ToMulti(names[i], 0)) << i;
    EXPECT_EQ(fs.EraInfo[i].EraOffset, offsets[i]) << i;
    if (i + 1 < 7) {
      // Neighbouring eras share their boundary day, leaving no gap. The shared day belongs to the
      // later era: 1989-01-08 ends entry 4 and starts entry 5, and FindEra below must return 5 for
      // it and 4 for the day before.
      EXPECT_EQ(fs.EraInfo[i].EraEnd, fs.EraInfo[i + 1].EraStart) << i;
    }
  }
  // INT_MIN written as a double: the first era has no beginning, so its start lies before each
  // date that can be looked up.
  EXPECT_EQ(fs.EraInfo[0].EraStart, -2147483648.0);
  EXPECT_EQ(fs.EraInfo[1].EraStart, Vq_EncodeDate(1, 1, 1));
  EXPECT_EQ(fs.EraInfo[2].EraStart, Vq_EncodeDate(1873, 1, 1));
  EXPECT_EQ(fs.EraInfo[5].EraStart, Vq_EncodeDate(1989, 1, 8));  // the first-processed entry decides
  EXPECT_EQ(fs.EraInfo[6].EraStart, Vq_EncodeDate(2019, 5, 1));
  // The last era has no successor to take an end from, so it gets a number far beyond real dates.
  // The value is four below INT_MAX, not INT_MAX itself.
  EXPECT_EQ(fs.EraInfo[6].EraEnd, 2147483643.0);

  const double heisei = Vq_EncodeDate(1989, 1, 8), showaLast = Vq_EncodeDate(1989, 1, 7);
  EXPECT_EQ(FindEra(static_cast<int>(heisei), fs), 5);
  EXPECT_EQ(FindEra(static_cast<int>(showaLast), fs), 4);
  // The fraction is the time of day and must not affect which era is found.
  EXPECT_EQ(ConvertEraString(fs, heisei + 0.7), UTF8ToMulti("平成", 0));
  EXPECT_EQ(EraYear(fs, 2024, Vq_EncodeDate(2024, 6, 1)), 6);  // Reiwa 6
  EXPECT_EQ(EraYear(fs, 1989, showaLast), 64);                 // Showa 64
  // 1900 lies after the 1873 start of entry 2 and before entry 3, so the Meiji offset applies,
  // making 1900 the year 33.
  EXPECT_EQ(GetEraOffset(fs, Vq_EncodeDate(1900, 1, 1)), 1867);
  // The first character of the name is enough to find the era. A text that matches no era gives
  // offset 0.
  EXPECT_EQ(GetEraYearOffset(UTF8ToMulti("平", 0).c_str(), fs), 1988);
  EXPECT_EQ(GetEraYearOffset("nothing", fs), 0);
}

TEST(FormatSettings, NamedSettingsWithFallbacks) {
  Open("C");  // LOCPATH
  TFormatSettings fs;
  GetFormatSettingsN("ja_JP.UTF-8", fs);
  EXPECT_EQ(fs.EraInfo.size(), 7u);
  GetFormatSettingsN("xx-YY", fs);  // no such locale here: falls back, never fails
  EXPECT_FALSE(fs.ShortDateFormat.empty());
  GetFormatSettingsN("", fs);
  EXPECT_FALSE(fs.ShortDateFormat.empty());
  GetFormatSettingsN(nullptr, fs);
  EXPECT_FALSE(fs.LongMonthNames[0].empty());
}

// Standard names ("ja_JP", as glibc lists them) find their locale, whatever
// the compare locale is; glibc itself is the oracle of what each one holds.
TEST(FormatSettings, NamedSettingsFindStandardNames) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  struct Case {
    const char* name;
    const char* glibcName;  // null: glibc has no such locale, the compare locale stands in
  } cases[] = {
      {"ja_JP", "ja_JP.UTF-8"},       {"de_DE", "de_DE.UTF-8"}, {"fi_FI", "fi_FI.UTF-8"},
      {"ja_JP.UTF-8", "ja_JP.UTF-8"}, {"ja_JP.utf8", "ja_JP.UTF-8"}, {"zh_CN", "zh_CN.UTF-8"},
      {"xx_YY", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For a row without a glibc name, the expected content is that of whichever compare locale
    // this process recorded at load.
    locale_t want = Open(c.glibcName ? c.glibcName : UTF8CompareLocaleName.load());
    if (!want && !c.glibcName) want = Open("POSIX");  // the compare locale did not load either
    ASSERT_NE(want, nullptr);
    TFormatSettings fs;
    GetFormatSettingsN(c.name, fs);
    EXPECT_EQ(fs.LongMonthNames[0], UTF8ToMulti(nl_langinfo_l(MON_1, want), 0));
    EXPECT_EQ(fs.LongDayNames[1], UTF8ToMulti(nl_langinfo_l(DAY_2, want), 0));
    // The three rows whose name begins with ja_JP expect seven eras, the others none.
    EXPECT_EQ(fs.EraInfo.size(), std::string(c.name).rfind("ja_JP", 0) == 0 ? 7u : 0u);
    freelocale(want);
  }
}

// Names as users write them: a hyphen before the territory, a codeset, a
// modifier, names found only in lower case. Each must fill what the locale
// glibc opens under its own name holds (locale -a lists them as
// "ja_JP.utf8"); the compare locale is POSIX meanwhile, so that a name that
// falls back shows.
TEST(FormatSettings, NamedSettingsFindUsersNames) {
  ASSERT_FALSE(LocaleDir().empty()) << "ZOL_LOCPATH must name the compiled locales";
  struct Case {
    const char* name;
    const char* glibcName;
  } cases[] = {
      {"ja-JP", "ja_JP.UTF-8"},
      {"zh-CN", "zh_CN.UTF-8"},
      {"de-DE", "de_DE.UTF-8"},
      {"en-US", "en_US.UTF-8"},
      {"sv-FI", "sv_FI.UTF-8"},
      {"fi-FI", "fi_FI.UTF-8"},  // not the locale its lower-cased name stands for here
      {"fi_FI", "fi_FI.UTF-8"},
      {"en_US.UTF-8", "en_US.UTF-8"},
      {"ja-JP.UTF-8", "ja_JP.UTF-8"},
      {"de-DE.utf8", "de_DE.UTF-8"},
      {"zh_CN.utf8", "zh_CN.UTF-8"},
      {"sr-RS", "sr_RS.UTF-8"},
      {"sr_RS@latin", "sr_RS.UTF-8@latin"},
      {"sr-RS@latin", "sr_RS.UTF-8@latin"},
      {"sr-RS.UTF-8@latin", "sr_RS.UTF-8@latin"},
      {"sr_RS.utf8@latin", "sr_RS.UTF-8@latin"},
      {"lzh-TW", "lzh_tw.utf8"},  // only its lower-cased name exists
      {"lzh_TW", "lzh_tw.utf8"},
      {"ja-jp", "POSIX"},  // no such name, whatever the case
      {"xx-YY", "POSIX"},
      {"de-AT", "POSIX"},
  };
  // GetNewLocalPOSIX records the name it is given, so the present one is kept here and put back at
  // the end; other cases in this process read it.
  const std::string saved = UTF8CompareLocaleName.load() ? UTF8CompareLocaleName.load() : "";
  locale_t posix = GetNewLocalPOSIX("POSIX");
  ASSERT_NE(posix, nullptr);
  // The call above was made for the name it records. The handle it returned is not needed and is
  // released at once.
  freelocale(posix);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    locale_t want = Open(c.glibcName);
    ASSERT_NE(want, nullptr) << c.glibcName;
    TFormatSettings expected, got;
    // The expected record is filled from the handle glibc opened and the other one from the user's
    // spelling. The comparison with nl_langinfo_l below does not go through either filling, so a
    // mistake common to both would still show in the month name.
    GetFormatSettings(want, expected);
    GetFormatSettingsN(c.name, got);
    EXPECT_EQ(got.LongMonthNames[0], UTF8ToMulti(nl_langinfo_l(MON_1, want), 0));
    EXPECT_EQ(got.ShortDateFormat, expected.ShortDateFormat);
    std::ostringstream a, b;
    DumpSettings(a, "", expected);
    DumpSettings(b, "", got);
    EXPECT_EQ(b.str(), a.str());
    freelocale(want);
  }
  locale_t back = GetNewLocalPOSIX(saved.c_str());  // restores the recorded name
  if (back) freelocale(back);
  EXPECT_EQ(std::string(UTF8CompareLocaleName.load()), saved);
}

TEST(FormatSettings, LocaleNames) {
  // The hyphen becomes an underscore, the part after it is lower-cased, and the suffix is inserted
  // before the first '@'. A name without a territory keeps its case ("EN"), and so does a third
  // part: "sr_RS_X@latin@a" with ".u" gives "sr_rs_X.u@latin@a".
  EXPECT_EQ(AdjustLocaleName("zh-CN", ".utf8"), "zh_cn.utf8");
  EXPECT_EQ(AdjustLocaleName("zh-CN", nullptr), "zh_cn");
  EXPECT_EQ(AdjustLocaleName("de_DE@euro", ".utf8"), "de_de.utf8@euro");
  EXPECT_EQ(AdjustLocaleName("EN", ".utf8"), "EN.utf8");
  EXPECT_EQ(AdjustLocaleName("sr_RS_X@latin@a", ".u"), "sr_rs_X.u@latin@a");
  EXPECT_EQ(AdjustLocaleName(nullptr, ""), "");
  const char* old = std::getenv("LANG");
  // The value is copied before LANG is changed, since the pointer from getenv may become invalid
  // then. Afterwards old just tells whether the variable had been set.
  const std::string saved = old ? old : "";
  unsetenv("LANG");
  EXPECT_EQ(getposixlocalename(), "en_US.utf8");
  setenv("LANG", "zh_CN.GBK", 1);
  EXPECT_EQ(getposixlocalename(), "zh_CN.utf8");
  setenv("LANG", "C", 1);
  EXPECT_EQ(getposixlocalename(), "C.utf8");
  if (old)
    setenv("LANG", saved.c_str(), 1);
  else
    unsetenv("LANG");
}

TEST(FormatSettings, EraTextSplitting) {
  std::string s = "a::b:";
  // An empty part in the middle is kept, but the separator at the end adds none: "a::b:" gives
  // "a", "" and "b", not four parts.
  std::vector<std::string> p = splitChar(s, ':');
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1], "");
  EXPECT_EQ(JoinChar(p, '-', 0), "a--b");
  // The last argument is the index of the first part to join, so 2 leaves just "b".
  EXPECT_EQ(JoinChar(p, '-', 2), "b");
  int y = 0, m = 0, d = 0;
  SplitDateInfo("2019/05/01", y, m, d);
  EXPECT_EQ(y, 2019);
  EXPECT_EQ(m, 5);
  EXPECT_EQ(d, 1);
  // "-*" and "+*" are the open ends of an era and map to INT_MIN and INT_MAX in the year.
  SplitDateInfo("-*", y, m, d);
  EXPECT_EQ(y, INT_MIN);
  SplitDateInfo("+*", y, m, d);
  EXPECT_EQ(y, INT_MAX);
  SplitDateInfo("99999999999999999999/1/1", y, m, d);  // no overflow
  EXPECT_EQ(y, INT_MAX);
  std::string name;
  int off = 0;
  EXPECT_TRUE(ParseEraStr("+:2:1990/01/01:2019/04/30:Heisei:%EC", name, off, y, m, d));
  EXPECT_EQ(name, "Heisei");
  EXPECT_EQ(off, 2);
  EXPECT_EQ(y, 1990);
  // This era runs backwards: its second date is the open past. The date reported is the earlier
  // end, hence INT_MIN and not the year of the first date. The text in the next check has too few
  // fields and is refused.
  EXPECT_TRUE(ParseEraStr("+:1:-0001/12/31:-*:BC:%EC", name, off, y, m, d));
  EXPECT_EQ(y, INT_MIN);
  EXPECT_FALSE(ParseEraStr("+:1:2000/1/1:X", name, off, y, m, d));
  EXPECT_EQ(GetFirstCharacter("yyyy.mm", "/.-"), '.');
  // When none of the characters occurs in the text, the first one of the list is returned. This is
  // where the '/' for the Chinese date format comes from.
  EXPECT_EQ(GetFirstCharacter("yyyymm", "/.-"), '/');
}

TEST(FormatSettings, CurrencyFormatsFromSamples) {
  struct Case {
    // a and b are the text before and after a positive amount, c and d the same around a negative
    // one. The row with " €" and "-" thus stands for "1 €" and "-1 €" and gives 3 and 8, the pair
    // the German case expects.
    const char *a, *b, *c, *d;
    int pos, neg;
  } cases[] = {
      {"$", "", "-$", "", 0, 1},     {"", " €", "-", " €", 3, 8},  {"$ ", "", "($ ", ")", 2, 14},
      {"", "$", "(", "$)", 1, 4},    {"", "$", "", "$-", 1, 7},    {"", " $", "", " $-", 3, 10},
      {"", "$", "", "-$", 1, 6},     {"", " $", "", "- $", 3, 13}, {"$", "", "$-", "", 0, 2},
      {"$", "", "$", "-", 0, 3},     {"$ ", "", "$ -", "", 2, 12}, {"$ ", "", "$ ", "-", 2, 11},
      {"$", "", "((", " )", 0, 255}, {"", "", "-", "$", 1, 5},
  };
  for (const Case& c : cases) {
    uint8_t pos = 0, neg = 0;
    // Both results come back through the first two arguments. A negative sample that fits no known
    // shape, such as "((" with " )", gives 255 as its format.
    GetCurrencyFormats(pos, neg, c.a, c.b, c.c, c.d);
    EXPECT_EQ(pos, c.pos) << c.a << "|" << c.b;
    EXPECT_EQ(neg, c.neg) << c.c << "|" << c.d;
  }
}

TEST(FormatSettings, ThreadSettingsArePerThread) {
  ZOL_State st;
  std::memset(&st, 0, sizeof st);
  st.hook = CodePageHook;
  g_codePage = 936;
  TFormatSettings* mine = ZOL_GetGFormat(&st);
  TFormatSettings* other = nullptr;
  // Runs with the same state and code page, so the thread is the one thing that differs. Its
  // record may be gone once the thread has ended, so after the join the address is compared but
  // not followed.
  std::thread t([&] { other = ZOL_GetGFormat(&st); });
  t.join();
  EXPECT_NE(mine, &GlobalFormatSet);
  EXPECT_NE(mine, other);
  EXPECT_EQ(ZOL_GetGFormat(&st), mine);
  EXPECT_EQ(mine->DecimalSeparator, '.');
  EXPECT_FALSE(mine->LongMonthNames[0].empty());
  // Without a code page the same state gets the process settings again, although this thread
  // already has a record of its own. It also leaves the shared variable at its initial value.
  g_codePage = -1;
  EXPECT_EQ(ZOL_GetGFormat(&st), &GlobalFormatSet);
}

TEST(FormatSettings, LocaleNamesAreNoPaths) {
  const std::string saved = UTF8CompareLocaleName.load() ? UTF8CompareLocaleName.load() : "";
  EXPECT_EQ(GetNewLocalPOSIX("/usr/lib/locale/C.utf8"), nullptr);
  EXPECT_EQ(GetNewLocalPOSIX("../C.utf8"), nullptr);
  // A name of 300 characters is refused like the two with slashes.
  EXPECT_EQ(GetNewLocalPOSIX(std::string(300, 'a').c_str()), nullptr);
  locale_t back = GetNewLocalPOSIX(saved.c_str());  // restores the recorded name
  if (back) freelocale(back);
  EXPECT_EQ(std::string(UTF8CompareLocaleName.load()), saved);
}

// The thread-safe reading gives what localeconv() gives on this thread.
TEST(FormatSettings, MonetaryFieldsMatchLocaleconv) {
  for (const char* name : {"en_US.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", "zh_CN.GBK", "C"}) {
    locale_t loc = Open(name);
    ASSERT_NE(loc, nullptr) << name;
    struct lconv mine;
    // The structure holds pointers to text that belongs to the locale, so the comparisons have to
    // come before freelocale.
    ASSERT_TRUE(localeconv_internal(loc, mine));
    // uselocale changes the locale of the calling thread alone and returns the previous one, which
    // is put back below.
    locale_t old = uselocale(loc);
    // This copies the structure but not the strings it points to, so loc stays installed until the
    // comparisons are done.
    const struct lconv ref = *localeconv();
    EXPECT_STREQ(mine.decimal_point, ref.decimal_point) << name;
    EXPECT_STREQ(mine.thousands_sep, ref.thousands_sep) << name;
    EXPECT_STREQ(mine.currency_symbol, ref.currency_symbol) << name;
    EXPECT_EQ(mine.frac_digits, ref.frac_digits) << name;
    EXPECT_EQ(mine.p_cs_precedes, ref.p_cs_precedes) << name;
    EXPECT_EQ(mine.p_sep_by_space, ref.p_sep_by_space) << name;
    EXPECT_EQ(mine.n_cs_precedes, ref.n_cs_precedes) << name;
    EXPECT_EQ(mine.n_sep_by_space, ref.n_sep_by_space) << name;
    EXPECT_EQ(mine.p_sign_posn, ref.p_sign_posn) << name;
    EXPECT_EQ(mine.n_sign_posn, ref.n_sign_posn) << name;
    // The previous locale must be back in place before loc is released, because freeing a locale
    // that a thread still uses is undefined.
    uselocale(old);
    freelocale(loc);
  }
}
