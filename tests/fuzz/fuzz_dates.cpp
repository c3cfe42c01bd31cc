// Fuzz entry for date text: the date, time and date-time readers, the
// internet date reader with its zone texts, the date formatter with a
// hostile format and settings formats that name one another, float pictures
// and value formats with arguments of every kind. The first byte
// picks the area; the rest is the text. Checks: nothing crashes or hangs, a
// date-time read back from its own "yyyy-mm-dd hh:nn:ss.zzz" text is the same
// instant, and formatted texts stay within the nesting bound.
//
// CI replays tests/data/fuzz/dates/ through test_dates_corpus. To fuzz by
// hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/fd && for f in runtime/*/*.cpp runtime/value/stream/*.cpp; do
//     clang++ -std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined -I. -c $f
//       -o /tmp/fd/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_dates.cpp
//     /tmp/fd/*.o -lcrypto -lz -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams
//     -lboost_date_time -lboost_chrono -lpthread -ldl -luuid -o /tmp/fd/fuzz_dates
//   mkdir -p /tmp/fd/corpus && cp tests/data/fuzz/dates/* /tmp/fd/corpus/
//   /tmp/fd/fuzz_dates -max_len=4096 -timeout=2 -rss_limit_mb=512 -max_total_time=600 /tmp/fd/corpus
//
// (the wrapped lines above are one command each.) Inputs that fail go into
// tests/data/fuzz/dates/ so that CI replays them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/text/DateUtils.h"
#include "runtime/text/date_format.h"
#include "runtime/text/date_parse.h"
#include "runtime/text/float_picture.h"
#include "runtime/value/format_buf.h"
#include "runtime/value/lobject.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/internet_date.h"

namespace fuzz_dates {

inline long long Ms(TDateTime v) { return std::llround(v * 86400000.0); }

// A value read by a reader must read back from its own canonical text.
inline void CheckRoundTrip(TDateTime v, const TFormatSettings& fs) {
  if (!(v > -693594.0 && v < 2958466.0)) return;  // 0001-01-01 .. 9999-12-31
  std::string text;
  DateTimeToString(text, "yyyy-mm-dd hh:nn:ss.zzz", v, fs);
  TDateTime back = 0;
  if (!Vq_TryStrToDateTime(text.c_str(), &back, &fs)) std::abort();
  std::string again;
  DateTimeToString(again, "yyyy-mm-dd hh:nn:ss.zzz", back, fs);
  if (again != text) std::abort();
}

inline int Run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 6;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* s = text.c_str();  // up to the first zero byte
  TFormatSettings fs = GlobalFormatSet;
  fs.TimeAMString = "AM";
  fs.TimePMString = "PM";
  switch (mode) {
    case 0:
    case 1: {
      if (mode == 1) {
        fs.ShortDateFormat = "m/d/yy";
        fs.DateSeparator = '/';
        fs.TimeAMString = "\xC9\xCF\xCE\xE7";
        fs.TimePMString = "\xCF\xC2\xCE\xE7";
      }
      TDateTime v = 0;
      if (Vq_TryStrToDate(s, &v, &fs) | Vq_TryStrToTime(s, &v, &fs)) {
      }
      if (Vq_TryStrToDateTime(s, &v, &fs)) CheckRoundTrip(v, GlobalFormatSet);
      break;
    }
    case 2: {
      const TDateTime v = Vq_GMTToLocalDateTime(s);
      if (std::isnan(v)) std::abort();
      (void)GmtOffsetStrToDateTime(s);
      break;
    }
    case 4: {
      // A picture over a value taken from the input; the text must fit the
      // room the C entry documents.
      double v = 1234.5;
      if (size >= 9) std::memcpy(&v, data + 1, 8);
      const std::string pic = text.substr(size >= 9 ? 8 : 0);
      const std::string out = zolfloat::FloatToTextFmt(v, (data[0] & 0x80) != 0, pic.data(), pic.size(), nullptr);
      if (out.size() > 2 * pic.size() + 64) std::abort();
      break;
    }
    case 5: {
      // A value format over arguments of every text and number kind, into a
      // small buffer and a large one.
      static char16_t wide[] = u"w\u5E74";
      static char narrow[] = "n\xC4\xEAz";
      TObject args[6];
      args[0].tag = ZOL_TINT;
      args[0].value.i = static_cast<int32_t>(size * 2654435761u);
      args[1].tag = ZOL_TREAL;
      args[1].value.d = size > 9 ? 0 : 1.5;
      if (size >= 9) std::memcpy(&args[1].value.d, data + 1, 8);
      args[2].tag = ZOL_TSTRING;
      args[2].value.s = narrow;
      args[2].aux = sizeof narrow;
      args[2].own = ZOL_OWN_BORROWED;
      args[3].tag = 20;
      args[3].value.i64 = -static_cast<int64_t>(size) * 1000003;
      args[4].tag = ZOL_TWSTRING;
      args[4].value.ws = wide;
      args[4].own = ZOL_OWN_BORROWED;
      args[5].tag = 7;
      args[5].value.u64 = 0x1234;
      for (int room : {7, 4096}) {
        std::vector<char> buf(room);
        const int n = FormatBufA(buf.data(), room, text.data(), static_cast<int>(text.size()), args, 6, nullptr);
        if (n > room || n < -2) std::abort();
      }
      break;
    }
    default: {
      // Format | short date format | long time format | short time format,
      // split at byte 0x01; the value from the text's length and bytes.
      std::string parts[4];
      int k = 0;
      for (char c : text) {
        if (c == '\x01' && k < 3)
          ++k;
        else
          parts[k] += c;
      }
      // Settings formats come from locale data, not from peers, and are short;
      // long ones that expand one another three levels deep cost the cube of
      // their length, so they are kept to a realistic size here.
      for (int i = 1; i < 4; ++i)
        if (parts[i].size() > 64) parts[i].resize(64);
      if (!parts[1].empty()) fs.ShortDateFormat = parts[1];
      if (!parts[2].empty()) fs.LongTimeFormat = parts[2];
      if (!parts[3].empty()) fs.ShortTimeFormat = parts[3];
      uint64_t bits = 0;
      std::memcpy(&bits, data, size < 8 ? size : 8);
      const double pick[] = {45296.5, -1.25, std::nan(""), 1e300, 2958465.99999, -693593.5};
      double v;
      std::memcpy(&v, &bits, sizeof v);
      if (bits % 3 == 0) v = pick[(bits >> 8) % 6];
      std::string out;
      DateTimeToString(out, parts[0].data(), parts[0].size(), v, fs);
      // Each format byte writes at most one settings expansion per level, and
      // an expansion writes its own bytes, names or numbers.
      const size_t longest = 64 + fs.ShortDateFormat.size() + fs.LongTimeFormat.size() + fs.ShortTimeFormat.size() +
                             fs.LongDateFormat.size();
      size_t bound = longest;
      for (int i = 0; i < kMaxDateFormatNesting; ++i) bound *= longest;
      if (out.size() > (parts[0].size() + 1) * bound) std::abort();
      break;
    }
  }
  return 0;
}

}  // namespace fuzz_dates

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_dates::Run(data, size); }
