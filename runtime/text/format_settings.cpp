// Format settings from POSIX locales; the process settings built at load and
// the per-thread settings by code page.
#include "runtime/text/format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/text/DateUtils.h"
#include "runtime/text/codepage_names.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"

const char* const DefShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const DefLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
const char* const DefShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const DefLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The compare locale is replaced with exchange(), and whoever swaps a handle out frees it, so two
// writers cannot free the same one.
std::atomic<locale_t> UTF8CompareLocale{nullptr};
std::atomic<char*> UTF8CompareLocaleName{nullptr};
TSysLocale SysLocale;

// Constructed before the load-time fill below, which runs before default-priority
// initialisers of other units that may read the settings.
__attribute__((init_priority(200))) TFormatSettings GlobalFormatSet;
__attribute__((init_priority(200))) static TFormatSettings g_localeFormatSet;

const TFormatSettings& LocaleFormatSet() { return g_localeFormatSet; }
TFormatSettings* GetMachineFormatSet() { return &GlobalFormatSet; }

namespace {

constexpr double kNewestEraEnd = 2147483643.0;
// A locale format item may name another (%x, %X, %r); a locale that names the
// item itself must not recurse for ever.
constexpr int kMaxTranslateDepth = 3;

// Reads a leading number: "08" is 8, a text that starts with none, such as "*", is 0, and values
// beyond int are clamped.
int ToInt(const std::string& s) {
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Every unquoted sep of a date token format becomes the ':' token.
void TimeSeparatorToToken(std::string& format, char sep) {
  // Remembers which quote opened the literal, as only the same one closes it. With '.',
  // "HH.nn'.'ss" becomes "HH:nn'.'ss".
  char quote = 0;
  for (char& c : format) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == sep) {
      c = ':';
    }
  }
}

// Texts written with these settings are stored and read back under any
// locale: the separators are fixed. A locale's time formats may spell its
// separator out ("HH.nn.ss"); it becomes the ':' token so that the times
// written and the times read agree.
void MachineSeparators(TFormatSettings& fs) {
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  if (fs.TimeSeparator != ':') {
    TimeSeparatorToToken(fs.ShortTimeFormat, fs.TimeSeparator);
    TimeSeparatorToToken(fs.LongTimeFormat, fs.TimeSeparator);
    fs.TimeSeparator = ':';
  }
}

std::string TranslateDepth(locale_t loc, nl_item item, const std::string& def, int depth);

// Copies plain characters and replaces each % conversion by its date token; depth is that of the
// item being expanded and rises by one for a nested item. "%d.%m.%Y" gives "dd.MM.yyyy".
std::string TranslateText(locale_t loc, const std::string& src, int depth) {
  std::string out;
  out.reserve(src.size() + 8);
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= src.size()) break;  // '%' at the end ends the text
    const char k = src[++i];
    switch (k) {
      case '%':
        out += '%';
        break;
      case 'a':
        out += "ddd";
        break;
      case 'A':
        out += "dddd";
        break;
      case 'b':
      case 'h':
        out += "MMM";
        break;
      case 'B':
        out += "MMMM";
        break;
      case 'c':
        out += "c";
        break;
      case 'd':
        out += "dd";
        break;
      case 'D':
        out += "MM/dd/yy";
        break;
      case 'e':
        out += "d";
        break;
      case 'g':
      case 'y':
        out += "yy";
        break;
      case 'G':
      case 'Y':
        out += "yyyy";
        break;
      case 'H':
        out += "HH";
        break;
      case 'I':
        out += "hh";
        break;
      case 'k':
        out += "H";
        break;
      case 'l':
        out += "h";
        break;
      case 'm':
        out += "MM";
        break;
      case 'M':
        out += "nn";
        break;
      case 'n':
        out += '\n';
        break;
      case 'p':
      case 'P':
        out += "AMPM";
        break;
      case 'r':
        // The empty default makes a nested item that has no text, or lies too deep, vanish from
        // the result.
        out += TranslateDepth(loc, T_FMT_AMPM, "", depth + 1);
        break;
      case 'R':
        out += "HH:mm";
        break;
      case 'S':
        out += "ss";
        break;
      case 't':
        out += '\t';
        break;
      case 'T':
        out += "HH:mm:ss";
        break;
      case 'x':
        out += TranslateDepth(loc, D_FMT, "", depth + 1);
        break;
      case 'X':
        out += TranslateDepth(loc, T_FMT, "", depth + 1);
        break;
      default:
        break;  // dropped with its '%'
    }
  }
  return out;
}

std::string TranslateDepth(locale_t loc, nl_item item, const std::string& def, int depth) {
  // Depth starts at 0, so an item that names itself is read at depths 0 to 3, and the fourth
  // nested call returns def.
  if (depth > kMaxTranslateDepth) return def;
  const char* raw = nl_langinfo_internal(item, loc);
  std::string src = UTF8ToANSI(raw ? std::string(raw) : std::string());
  std::string out = TranslateText(loc, src, depth);
  return out.empty() ? def : out;
}

// Only bare locale names: the C library would load a name with a '/' as a
// path, and names reach here from LANG and from scripts.
locale_t NewLocale(const std::string& utf8Name) {
  if (utf8Name.empty() || utf8Name.size() > 255 || utf8Name.find('/') != std::string::npos) return nullptr;
  // Null when the C library cannot open the locale; otherwise the caller owns the handle and must
  // release it with freelocale().
  return newlocale(LC_ALL_MASK, utf8Name.c_str(), nullptr);
}

// Separators must be single ASCII bytes in narrow text; a multibyte UTF-8
// separator's first byte would be half a character.
char AsciiOr(const char* s, char fallback) {
  if (!s) return fallback;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c >= 0x80) return fallback;
  return static_cast<char>(c);
}

}  // namespace

const char* nl_langinfo_internal(nl_item item, locale_t loc) {
  return loc ? nl_langinfo_l(item, loc) : nl_langinfo(item);
}

// The fields of localeconv() read through nl_langinfo: localeconv() fills one
// process-wide record, and threads filling their settings at once would read
// each other's (possibly freed) locale data.
bool localeconv_internal(locale_t loc, struct lconv& out) {
  // Fields not filled below stay null or 0, so a caller must read only the ones set here.
  std::memset(&out, 0, sizeof out);
  auto str = [&](nl_item item) {
    const char* v = nl_langinfo_internal(item, loc);
    return const_cast<char*>(v ? v : "");
  };
  auto num = [&](nl_item item) -> char {
    const char* v = nl_langinfo_internal(item, loc);
    // The locale files mark an unspecified value with 0xFF; localeconv() says CHAR_MAX.
    if (!v || static_cast<unsigned char>(v[0]) == 0xFF) return CHAR_MAX;
    return v[0];
  };
  out.decimal_point = str(__DECIMAL_POINT);
  out.thousands_sep = str(__THOUSANDS_SEP);
  out.currency_symbol = str(__CURRENCY_SYMBOL);
  out.frac_digits = num(__FRAC_DIGITS);
  out.p_cs_precedes = num(__P_CS_PRECEDES);
  out.p_sep_by_space = num(__P_SEP_BY_SPACE);
  out.n_cs_precedes = num(__N_CS_PRECEDES);
  out.n_sep_by_space = num(__N_SEP_BY_SPACE);
  out.p_sign_posn = num(__P_SIGN_POSN);
  out.n_sign_posn = num(__N_SIGN_POSN);
  return true;
}

std::string FormatGetString(locale_t loc, nl_item item, const std::string& def) {
  const char* raw = nl_langinfo_internal(item, loc);
  if (!raw || !*raw) return def;
  std::string s = UTF8ToMulti(raw, 0);
  return s.empty() ? def : s;
}

std::string GetLocaleStr(locale_t, int, const std::string& def) { return def; }
char GetLocaleChar(locale_t, int, char def) { return def; }

char GetFirstCharacter(const std::string& s, const char* set) {
  if (!set || !*set) return '\0';
  for (char c : s) {
    // strchr also finds the NUL that ends set, so a NUL inside s has to be ruled out first.
    if (c && std::strchr(set, c)) return c;
  }
  // Nothing matched, so the first character of set is the default: "yyyyMMdd" with "/.-" gives
  // '/'.
  return set[0];
}

void GetMonthNames(locale_t loc, TFormatSettings& fs) {
  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[i] = FormatGetString(loc, static_cast<nl_item>(ABMON_1 + i), DefShortMonthNames[i]);
    fs.LongMonthNames[i] = FormatGetString(loc, static_cast<nl_item>(MON_1 + i), DefLongMonthNames[i]);
  }
}

void GetDayNames(locale_t loc, TFormatSettings& fs) {
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[i] = FormatGetString(loc, static_cast<nl_item>(ABDAY_1 + i), DefShortDayNames[i]);
    fs.LongDayNames[i] = FormatGetString(loc, static_cast<nl_item>(DAY_1 + i), DefLongDayNames[i]);
  }
}

std::string TranslateDateFormat(locale_t loc, nl_item item, const std::string& def) {
  return TranslateDepth(loc, item, def, 0);
}

std::string TranslateFormatText(locale_t loc, const std::string& text) { return TranslateText(loc, text, 0); }

// Overwrites each separator in s with NUL, which is why the callers pass a copy. Empty pieces
// between separators are kept but an empty last one is not: "a::b" gives three pieces, "a:b:" two,
// and an empty text none.
std::vector<std::string> splitChar(std::string& s, char sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    if (p == std::string::npos) {
      if (start < s.size()) pieces.push_back(s.substr(start));
      break;
    }
    s[p] = '\0';
    pieces.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return pieces;
}

std::string JoinChar(const std::vector<std::string>& pieces, char sep, size_t first) {
  std::string out;
  for (size_t i = first; i < pieces.size(); ++i) {
    if (i > first) out += sep;
    out += pieces[i];
  }
  return out;
}

// Three pieces are read as numbers, so "1989/01/08" gives 1989, 1, 8. Other texts count as open
// dates: "-*" becomes INT_MIN and the rest INT_MAX, with month and day left as the caller had
// them.
void SplitDateInfo(const std::string& s, int& year, int& month, int& day) {
  std::string copy = s;
  std::vector<std::string> p = splitChar(copy, '/');
  if (p.size() == 3) {
    year = ToInt(p[0]);
    month = ToInt(p[1]);
    day = ToInt(p[2]);
    return;
  }
  year = (s == "-*") ? INT_MIN : INT_MAX;
}

bool ParseEraStr(const std::string& entry, std::string& name, int& offset, int& year, int& month, int& day) {
  std::string copy = entry;
  std::vector<std::string> f = splitChar(copy, ':');
  // splitChar drops an empty last piece, so an entry whose format field is empty has five pieces
  // and is refused.
  if (f.size() != 6) return false;
  name = f[4];
  offset = ToInt(f[1]);
  month = day = 0;
  // A start date with a minus sign is passed over for the end field. In
  // "+:1:-0001/12/31:-*:BC:%Ey" that is "-*", so year becomes INT_MIN and the era reaches back
  // without limit.
  const std::string& date = (!f[2].empty() && f[2][0] == '-') ? f[3] : f[2];
  SplitDateInfo(date, year, month, day);
  return true;
}

void GetEraInformation(locale_t loc, TFormatSettings& fs) {
  // The settings may be refilled in place; without this the eras of the former locale would remain
  // when the new one has none.
  fs.EraInfo.clear();
  const char* raw = nl_langinfo_internal(ERA, loc);
  if (!raw || !*raw) return;
  // The entry count bounds the walk over the NUL-separated entries. It is a
  // 32-bit word item: the upper half of the pointer-sized slot is not set.
  const size_t count =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nl_langinfo_internal(_NL_TIME_ERA_NUM_ENTRIES, loc)));
  std::vector<std::string> kept;
  const char* p = raw;
  for (size_t i = 0; i < count && i < 1024; ++i) {
    if (!*p) break;
    if (i > 0 && *p != '+') break;
    const size_t len = std::strlen(p);
    std::string e = UTF8ToANSI(std::string(p, len));
    if (!e.empty()) kept.push_back(e);
    p += len + 1;
  }
  std::string prevName;
  bool havePrev = false;
  // glibc lists the newest era first. Walking backwards stores them oldest first, the order that
  // FindEra and the EraEnd loop depend on.
  for (size_t k = kept.size(); k-- > 0;) {
    std::string name;
    int offset = 0, year = 0, month = 0, day = 0;
    if (!ParseEraStr(kept[k], name, offset, year, month, day)) continue;
    // Neighbouring entries with one name merge into the oldest. Of "1:1989/01/08" and
    // "2:1990/01/01" the first is kept: its offset 1989 - 1 = 1988 equals 1990 - 2, so both give
    // the same era years.
    if (havePrev && name == prevName) continue;
    havePrev = true;
    prevName = name;
    TEraInfo era;
    era.EraName = name;
    if (year < 0) {
      era.EraOffset = 0;
      // Taken as a day number, INT_MIN is not above any int day, so FindEra can fall back on this
      // era for dates before the others.
      era.EraStart = static_cast<double>(year);
    } else {
      era.EraOffset = static_cast<int32_t>(static_cast<int64_t>(year) - offset);
      TDateTime start = 0.0;
      if (year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
        start = Vq_EncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day));
      era.EraStart = start;
    }
    fs.EraInfo.push_back(era);
  }
  for (size_t i = 0; i < fs.EraInfo.size(); ++i)
    fs.EraInfo[i].EraEnd = i + 1 < fs.EraInfo.size() ? fs.EraInfo[i + 1].EraStart : kNewestEraEnd;
}

// Overwrites the whole of fs, which may hold another locale's values: currency and separator
// fields get defaults first, then what the locale specifies. The date and time part depends on its
// order, as the long formats fall back to the short ones and both separators are picked from the
// translated short formats.
void GetFormatSettings(locale_t loc, TFormatSettings& fs) {
  GetMonthNames(loc, fs);
  GetDayNames(loc, fs);
  fs.CurrencyString.clear();
  fs.CurrencyFormat = 0;
  fs.CurrencyDecimals = 0;
  fs.NegCurrFormat = 0;
  fs.ThousandSeparator = ',';
  fs.DecimalSeparator = '.';
  fs.TwoDigitYearCenturyWindow = 50;

  struct lconv lc;
  if (localeconv_internal(loc, lc)) {
    if (lc.currency_symbol && *lc.currency_symbol) fs.CurrencyString = UTF8ToANSI(lc.currency_symbol);
    const int pcs = lc.p_cs_precedes, psep = lc.p_sep_by_space;
    // A value the locale leaves unspecified arrives as CHAR_MAX and fails these tests, which keeps
    // layout 0.
    if ((pcs == 0 || pcs == 1) && (psep == 0 || psep == 1)) {
      static const uint8_t kPos[4] = {1, 3, 0, 2};
      // Indexed by symbol first, then space: (0, 0) gives 1 for "1$", (0, 1) gives 3 for "1 $",
      // (1, 0) gives 0 for "$1" and (1, 1) gives 2 for "$ 1".
      fs.CurrencyFormat = kPos[pcs * 2 + psep];
      const int psign = lc.p_sign_posn, ncs = lc.n_cs_precedes, nsep = lc.n_sep_by_space, nsign = lc.n_sign_posn;
      if (psign >= 0 && psign <= 4 && (ncs == 0 || ncs == 1) && (nsep == 0 || nsep == 1) && nsign >= 0 && nsign <= 4) {
        static const uint8_t kNeg[20] = {4, 5, 7, 6, 7, 15, 8, 10, 13, 10, 0, 1, 3, 1, 2, 14, 9, 11, 9, 12};
        // Ten codes per side of the symbol, five per spacing, one per sign position. Symbol first,
        // no space and sign position 1 make index 11, code 1, "-$1"; sign position 0 makes index
        // 10, code 0, "($1)".
        fs.NegCurrFormat = kNeg[ncs * 10 + nsep * 5 + nsign];
      }
    }
    // A locale without a separator gives NUL, while one outside ASCII, such as a no-break space,
    // becomes a plain space.
    fs.ThousandSeparator = (lc.thousands_sep && *lc.thousands_sep) ? AsciiOr(lc.thousands_sep, ' ') : '\0';
    fs.DecimalSeparator = AsciiOr(lc.decimal_point, '.');
    if (fs.DecimalSeparator == '\0') fs.DecimalSeparator = '.';
    fs.CurrencyDecimals = lc.frac_digits == CHAR_MAX ? 2 : static_cast<uint8_t>(lc.frac_digits);
  }

  fs.ShortDateFormat = TranslateDateFormat(loc, D_FMT, "m/d/yy");
  fs.LongDateFormat = TranslateDateFormat(loc, D_T_FMT, fs.ShortDateFormat);
  fs.ShortTimeFormat = TranslateDateFormat(loc, T_FMT, "hh:mm AMPM");
  fs.LongTimeFormat = TranslateDateFormat(loc, T_FMT_AMPM, fs.ShortTimeFormat);
  fs.DateSeparator = GetFirstCharacter(fs.ShortDateFormat, "/.-");
  fs.TimeSeparator = GetFirstCharacter(fs.ShortTimeFormat, ":.");
  const char* am = nl_langinfo_internal(AM_STR, loc);
  const char* pm = nl_langinfo_internal(PM_STR, loc);
  fs.TimeAMString = (am && *am) ? UTF8ToMulti(am, 0) : std::string();
  fs.TimePMString = (pm && *pm) ? UTF8ToMulti(pm, 0) : std::string();
  fs.ListSeparator = ',';
  GetEraInformation(loc, fs);
}

// Turns the first '-' into '_', lower-cases language and territory and puts suffix before any '@'
// modifier: "ja-JP" with ".utf8" gives "ja_jp.utf8", and "sr_RS@latin" gives "sr_rs.utf8@latin". A
// null or empty suffix adds nothing.
std::string AdjustLocaleName(const char* name, const char* suffix) {
  std::string s = name ? name : "";
  const size_t dash = s.find('-');
  if (dash != std::string::npos) s[dash] = '_';
  {
    std::string copy = s;
    std::vector<std::string> p = splitChar(copy, '_');
    if (p.size() >= 2) {
      for (int i = 0; i < 2; ++i)
        for (char& c : p[i])
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      s = JoinChar(p, '_', 0);
    }
  }
  if (!suffix || !*suffix) return s;
  std::string copy = s;
  std::vector<std::string> p = splitChar(copy, '@');
  std::string out = p.empty() ? std::string() : p[0];
  out += suffix;
  if (p.size() > 1) {
    out += '@';
    out += JoinChar(p, '@', 1);
  }
  return out;
}

std::string getposixlocalename() {
  const char* lang = std::getenv("LANG");
  if (!lang) return "en_US.utf8";
  std::string s(lang);
  const size_t dot = s.find('.');
  // The codeset is cut off and replaced, so "ja_JP.eucJP" also ends as "ja_JP.utf8".
  if (dot != std::string::npos) s.resize(dot);
  return s + ".utf8";
}

// Opens the named locale, or the one from LANG for a null or empty name, and hands the handle to
// the caller. The name is recorded before the locale is opened, so it changes even when null is
// returned.
locale_t GetNewLocalPOSIX(const char* name) {
  std::string n = (name && *name) ? std::string(name) : getposixlocalename();
  std::string utf8 = ANSIToUTF8(n);
  char* copy = ZOL_Strdup(utf8.c_str());
  char* old = UTF8CompareLocaleName.exchange(copy);
  if (old) ZOL_Free(old);
  return NewLocale(utf8);
}

// The old handle is replaced only after the new one has opened, so a failed call leaves the
// compare locale as it was. LocaleInit builds on this.
bool SetUTF8CompareLocale(const char* name) {
  locale_t h = GetNewLocalPOSIX(name);
  if (!h) return false;
  locale_t old = UTF8CompareLocale.exchange(h);
  if (old) freelocale(old);
  return true;
}

void InitSysLocale() {
  locale_t cur = UTF8CompareLocale.load();
  // SysLocale gets a duplicate of its own, so that freeing or replacing either handle leaves the
  // other valid.
  locale_t dup = cur ? duplocale(cur) : nullptr;
  locale_t old = SysLocale.Locale.exchange(dup);
  if (old) freelocale(old);
  SysLocale.FarEast = true;
}

void GetFormatSettingsN(const char* name, TFormatSettings& fs) {
  if (!name || !*name) {
    GetFormatSettings(UTF8CompareLocale.load(), fs);
    return;
  }
  // glibc's locale names keep the territory's case ("ja_JP.utf8"), so the
  // name as given comes first, then the same with the hyphen of "ja-JP" as
  // the underscore glibc spells, each bare and with a UTF-8 codeset (before
  // any modifier) when it names none; the lower-cased forms come after.
  std::vector<std::string> tries;
  const auto addForms = [&tries](const std::string& n) {
    tries.push_back(ANSIToUTF8(n));
    const size_t at = n.find('@');
    if (n.find('.') == std::string::npos)
      for (const char* codeset : {".UTF-8", ".utf8"}) {
        std::string t = n;
        t.insert(at == std::string::npos ? t.size() : at, codeset);
        tries.push_back(ANSIToUTF8(t));
      }
  };
  const std::string given(name);
  addForms(given);
  const size_t dash = given.find('-');
  // Only a hyphen ahead of the codeset or modifier counts, so the one in "ja_JP.UTF-8" is left
  // alone. Without a hyphen dash is npos, which is less than no position, and the test fails.
  if (dash < given.find_first_of(".@")) {
    std::string underscored = given;
    underscored[dash] = '_';
    addForms(underscored);
  }
  tries.push_back(ANSIToUTF8(AdjustLocaleName(name, ".utf8")));
  tries.push_back(ANSIToUTF8(AdjustLocaleName(name, nullptr)));
  for (const std::string& t : tries) {
    locale_t loc = NewLocale(t);
    // The first name that opens wins. fs holds copies of the texts, so the handle can be freed at
    // once.
    if (loc) {
      GetFormatSettings(loc, fs);
      freelocale(loc);
      return;
    }
  }
  const char* cmp = UTF8CompareLocaleName.load();
  locale_t loc = cmp ? NewLocale(cmp) : nullptr;
  if (loc) {
    GetFormatSettings(loc, fs);
    freelocale(loc);
    return;
  }
  GetFormatSettings(nullptr, fs);
}

// --- Eras --------------------------------------------------------------------
namespace {
// The whole day, cut towards zero: 1.75 gives 1 and -1.25 gives -1. NaN, which is unequal to
// itself, gives 0, and values out of range are clamped because converting them to int is
// undefined.
int DayOf(TDateTime d) {
  const double t = std::trunc(d);
  if (!(t == t)) return 0;
  if (t > INT_MAX) return INT_MAX;
  if (t < INT_MIN) return INT_MIN;
  return static_cast<int>(t);
}
}  // namespace

// Searches from the newest era back and returns the first that has begun by day, so EraInfo must
// be ordered oldest first. -1 means that day lies before the eras or that there are none.
int FindEra(int day, const TFormatSettings& fs) {
  for (size_t i = fs.EraInfo.size(); i-- > 0;) {
    if (std::trunc(fs.EraInfo[i].EraStart) <= day) return static_cast<int>(i);
  }
  return -1;
}

int GetEraOffset(const TFormatSettings& fs, TDateTime d) {
  const int i = FindEra(DayOf(d), fs);
  return i < 0 ? 0 : fs.EraInfo[i].EraOffset;
}

int EraYear(const TFormatSettings& fs, uint16_t year, TDateTime d) {
  const int i = FindEra(DayOf(d), fs);
  // With an era offset of 1988 the year 1990 becomes 2; without an era the Gregorian year is
  // returned unchanged.
  return i < 0 ? year : year - fs.EraInfo[i].EraOffset;
}

// Matches eraName as part of a stored name, oldest era first, and gives up at the first era
// without a name. The result 0 stands both for no match and for an era whose offset is 0.
int GetEraYearOffset(const char* eraName, const TFormatSettings& fs) {
  if (!eraName) return 0;
  for (const TEraInfo& e : fs.EraInfo) {
    if (e.EraName.empty()) return 0;
    if (e.EraName.find(eraName) != std::string::npos) return e.EraOffset;
  }
  return 0;
}

std::string ConvertEraString(const TFormatSettings& fs, TDateTime d) {
  const int i = FindEra(DayOf(d), fs);
  return i < 0 ? std::string() : fs.EraInfo[i].EraName;
}

void GetCurrencyFormats(uint8_t& currFmt, uint8_t& negCurrFmt, const std::string& A, const std::string& B,
                        const std::string& C, const std::string& D) {
  // The index adds 4 for no prefix, 2 for a suffix starting with a blank and 1 for a prefix ending
  // in one. Prefix "$ " gives 1, layout 2; suffix " $" alone gives 6, layout 3; 255 marks
  // combinations with no layout.
  static const uint8_t kPos[8] = {0, 2, 255, 255, 1, 255, 3, 255};
  currFmt = kPos[4 * A.empty() + 2 * (!B.empty() && B[0] == ' ') + (!A.empty() && A.back() == ' ')];
  // Without a negative prefix the suffix holds both symbol and sign: "$-" gives code 7, " $-" 10,
  // "-$" 6 and "- $" 13.
  if (C.empty()) {
    static const uint8_t t[8] = {7, 10, 255, 255, 6, 255, 13, 255};
    negCurrFmt = t[4 * (!D.empty() && D[0] == '-') + 2 * (D.size() > 1 && D[1] == ' ') + (!D.empty() && D[0] == ' ')];
  } else if (C[0] == '(' || C[0] == '-') {
    static const uint8_t paren[8] = {0, 14, 255, 255, 4, 255, 15, 255};
    static const uint8_t minus[8] = {1, 9, 255, 255, 5, 255, 8, 255};
    const uint8_t* t = C[0] == '(' ? paren : minus;
    // A prefix of one character is the sign alone, so the symbol follows the amount: "-" with " $"
    // gives 4 + 2 = 6, code 8, while "-$ " gives 1, code 9.
    negCurrFmt = t[4 * (C.size() == 1) + 2 * (!D.empty() && D[0] == ' ') + (C.back() == ' ')];
  } else {
    static const uint8_t t[8] = {3, 11, 255, 255, 2, 255, 12, 255};
    // Here the prefix starts with the symbol. "$" with suffix "-" gives code 3; "$-" without a
    // suffix gives index 4, code 2; "$ -" adds 2 for the blank before the minus, code 12.
    const bool blankMinus = C.size() >= 2 && C[C.size() - 2] == ' ' && C.back() == '-';
    negCurrFmt = t[4 * D.empty() + 2 * blankMinus + (C.back() == ' ')];
  }
}

// --- Per-state settings ----------------------------------------------------------
namespace {
thread_local std::unique_ptr<TFormatSettings> ThreadFormatSet;
thread_local int ThreadLocalPage = 0;
}  // namespace

// Each thread has one settings object, so no lock is needed, but a call with another code page
// changes the contents behind a pointer handed out earlier on that thread.
TFormatSettings* FormatSettingsOfCodePage(int cp) {
  if (cp == -1) return &GlobalFormatSet;
  // Tested before the page is compared: ThreadLocalPage starts at 0, and a first call for page 0
  // must still fill the settings.
  if (!ThreadFormatSet) {
    ThreadFormatSet.reset(new TFormatSettings());
  } else if (ThreadLocalPage == cp) {
    return ThreadFormatSet.get();
  }
  ThreadLocalPage = cp;
  GetFormatSettingsN(zolv2g::LocaleNameFromCodePage(cp), *ThreadFormatSet);
  // These settings write the state's value texts, which must read back anywhere.
  MachineSeparators(*ThreadFormatSet);
  return ThreadFormatSet.get();
}

// --- Load ----------------------------------------------------------------------------
namespace {
class LocaleInit {
 public:
  LocaleInit() {
    // "POSIX" comes first because the C library always provides it; if LANG names a locale that
    // cannot be opened, the handle stays on it.
    SetUTF8CompareLocale("POSIX");
    SetUTF8CompareLocale(getposixlocalename().c_str());
    GetFormatSettings(UTF8CompareLocale.load(), GlobalFormatSet);
    // Copied before the overrides below, so that LocaleFormatSet() keeps the locale's own formats
    // and separators.
    g_localeFormatSet = GlobalFormatSet;
    GlobalFormatSet.DateSeparator = '-';
    GlobalFormatSet.ShortDateFormat = "yyyy-mm-dd";
    GlobalFormatSet.ShortTimeFormat = "hh:nn";
    GlobalFormatSet.LongTimeFormat = "hh:nn:ss";
    MachineSeparators(GlobalFormatSet);
    InitSysLocale();
  }
  ~LocaleInit() {
    if (char* n = UTF8CompareLocaleName.exchange(nullptr)) ZOL_Free(n);
    if (locale_t l = UTF8CompareLocale.exchange(nullptr)) freelocale(l);
    if (locale_t l = SysLocale.Locale.exchange(nullptr)) freelocale(l);
  }
};
// Constructed after both settings objects and therefore destroyed before them.
__attribute__((init_priority(201))) LocaleInit localeInit;
}  // namespace
