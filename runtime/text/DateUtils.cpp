// Date model: calendar fields <-> day numbers, stamps, IntDay, clock, time_t.
#include "runtime/text/DateUtils.h"

#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/text/DateUtils_internal.h"

using namespace dateutil;

// Row 0 holds common years and row 1 leap years, so IsLeap(year) picks the row and month - 1 the
// column.
const uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Vq_EncodeTime(23, 59, 59, 999), constant-initialised so it is set before any
// other unit reads it at load.
TDateTime EndOfDay = 86399999.0 / 86400000.0;

namespace vqclock {
namespace {
// Null selects the system clock. The pointer is atomic so that it can be replaced while other
// threads ask for the time.
std::atomic<NowSource> g_source{nullptr};
}
void SetNowSource(NowSource src) { g_source.store(src); }
void Now(struct timeval* tv) {
  // The pointer is loaded once, so the test and the call see the same source even if SetNowSource
  // runs between them.
  NowSource s = g_source.load();
  if (s) {
    s(tv);
  } else {
    gettimeofday(tv, nullptr);
  }
}
}  // namespace vqclock

namespace {

// A null destination is skipped, which lets callers of the decoders ask for only the fields they
// want.
inline void Put(uint16_t* p, int64_t v) {
  if (p) *p = static_cast<uint16_t>(v);
}

// Day number (as the decoders take it) of a value; false below the range.
bool DecodeDay(TDateTime v, int64_t* day) {
  // The lower limit itself is refused too, because the comparison is strict.
  if (!(v > kMinDateTime)) return false;  // also NaN
  // The nudge away from zero comes before the truncation, so a value a hair short of midnight
  // counts as the following day instead of losing almost a whole day to rounding error.
  const double a = v > 0 ? v + kHalfMSec : v - kHalfMSec;
  *day = a > kMaxDateTime ? 2958465 : static_cast<int64_t>(a);
  return true;
}

void DecodeDateCore(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* dow) {
  int64_t dn;
  // Below the range the date fields become 0, which no real date has, and dow keeps what it held.
  if (!DecodeDay(v, &dn)) {
    Put(year, 0);
    Put(month, 0);
    Put(day, 0);
    return;
  }
  int64_t y, m, d;
  // kUnixDelta moves the day number to the base that CivilFromDays counts from; Vq_TryEncodeDate
  // adds it back in the other direction.
  CivilFromDays(dn - kUnixDelta, &y, &m, &d);
  Put(year, y);
  Put(month, m);
  Put(day, d);
  if (dow) *dow = static_cast<uint16_t>((dn + kDateDelta) % 7 + 1);
}

// The sign is dropped because the time of a negative value is the size of its fraction. INT64_MIN
// has no positive counterpart and is taken as 0. For example, 45296789 ms gives 12, 34, 56 and
// 789.
void DecodeTimeMs(int64_t ms, uint16_t* hour, uint16_t* min, uint16_t* sec, uint16_t* msec) {
  if (ms < 0) ms = ms == INT64_MIN ? 0 : -ms;
  ms %= kMSecsPerDay;
  Put(hour, ms / 3600000);
  Put(min, ms % 3600000 / 60000);
  Put(sec, ms % 60000 / 1000);
  Put(msec, ms % 1000);
}

// Half away from zero, the pk_date copy's rounding.
int64_t PkMSecs(TDateTime v) {
  const double x = v * 86400000.0;
  return Trunc64(x < 0 ? x - 0.5 : x + 0.5);
}

uint64_t StampOfMs(int64_t ms) {
  TTimeStamp ts;
  // The value's own day (toward zero), so a stamp of a negative value with a
  // time reads back as the same value.
  const int64_t day = ms / kMSecsPerDay;
  ts.Date = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(day + kDateDelta)));
  int64_t t = ms % kMSecsPerDay;
  // Time is stored as a magnitude: -108000000 ms (-1.25 days) gives day -1 and time 21600000.
  // TimeStampToDateTime subtracts it again for negative days.
  ts.Time = static_cast<int32_t>(t < 0 ? -t : t);
  return PackTimeStamp(ts);
}

// The calendar fields and the milliseconds come from one clock reading, so they belong to the same
// second. Microseconds are cut, not rounded.
void LocalNow(struct tm* tm, int* msec) {
  struct timeval tv;
  vqclock::Now(&tv);
  time_t s = tv.tv_sec;
  localtime_r(&s, tm);
  if (msec) *msec = static_cast<int>(tv.tv_usec / 1000);
}

}  // namespace

bool Vq_TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime* out) {
  // The month must be checked before it indexes MonthDays on the next line.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // 29 February 2023 is refused because 29 > 28; in 2024 the leap row allows it.
  if (day > MonthDays[IsLeap(year)][month - 1]) return false;
  if (out) *out = static_cast<double>(DaysFromCivil(year, month, day) + kUnixDelta);
  return true;
}

// A refused date gives 0.0, which is also the valid day zero (30 December 1899). Callers that must
// tell them apart need Vq_TryEncodeDate.
TDateTime Vq_EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
  TDateTime r = 0.0;
  Vq_TryEncodeDate(year, month, day, &r);
  return r;
}

bool Vq_TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime* out) {
  if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) return false;
  if (out) *out = Vq_EncodeTime(hour, min, sec, msec);
  return true;
}

// No range check is made here: hour 25 gives a value above 1. The fields are summed as integers,
// so only the division rounds; 06:00 is 21600000 / 86400000 = 0.25.
TDateTime Vq_EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec) {
  const int64_t ms = hour * 3600000LL + min * 60000LL + sec * 1000LL + msec;
  return static_cast<double>(ms) / 86400000.0;
}

// The fraction extends away from zero on both sides: date -2 with time 0.25 gives -2.25, which
// still belongs to day -2. Any fraction in date and any whole days in time are dropped.
TDateTime Vq_ComposeDateTime(TDateTime date, TDateTime time) {
  const double d = std::trunc(date);
  const double f = std::fabs(time - std::trunc(time));
  return date < 0 ? d - f : d + f;
}

TDateTime Vq_EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min, uint16_t sec,
                            uint16_t msec) {
  TDateTime d, t;
  // A bad date makes the whole result 0.0, while a bad time still returns the date at midnight.
  if (!Vq_TryEncodeDate(year, month, day, &d)) return 0.0;
  if (!Vq_TryEncodeTime(hour, min, sec, msec, &t)) return d;
  return Vq_ComposeDateTime(d, t);
}

void Vq_DecodeDate(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day) {
  DecodeDateCore(v, year, month, day, nullptr);
}

void Vq_DecodeDateFully(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* dow) {
  DecodeDateCore(v, year, month, day, dow);
}

void Vq_DecodeTime(TDateTime v, uint16_t* hour, uint16_t* min, uint16_t* sec, uint16_t* msec) {
  DecodeTimeMs(MSecsOf(v), hour, min, sec, msec);
}

void Vq_DecodeDateTime(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* min,
                       uint16_t* sec, uint16_t* msec) {
  Vq_DecodeTime(v, hour, min, sec, msec);
  DecodeDateCore(v, year, month, day, nullptr);
}

void Vq_DecodeDateTimeFully(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* dow, uint16_t* hour,
                            uint16_t* min, uint16_t* sec, uint16_t* msec) {
  Vq_DecodeTime(v, hour, min, sec, msec);
  DecodeDateCore(v, year, month, day, dow);
}

void Vq_DecodeDTimeToStruct(TDateTime v, TDateTimeStruct* out) {
  if (!out) return;
  Vq_DecodeDateTime(v, &out->Year, &out->Month, &out->Day, &out->Hour, &out->Minute, &out->Second, &out->MilliSecond);
}

void Vq_DecodeDDateToStruct(TDateTime v, TDateStruct* out) {
  if (!out) return;
  Vq_DecodeDate(v, &out->Year, &out->Month, &out->Day);
}

TDateTime Vq_EncodeDTimeFromStruct(const TDateTimeStruct* s) {
  if (!s) return 0.0;
  return Vq_EncodeDateTime(s->Year, s->Month, s->Day, s->Hour, s->Minute, s->Second, s->MilliSecond);
}

TDateTime Vq_EncodeDDateFromStruct(const TDateStruct* s) {
  if (!s) return 0.0;
  return Vq_EncodeDate(s->Year, s->Month, s->Day);
}

uint16_t Vq_DayOfWeek(TDateTime v) {
  // Integer day toward zero: a negative value with a time keeps its own day.
  const int64_t day = DayOfMSecs(MSecsOf(v));
  return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint64_t>(day + kDateDelta)) % 7 + 1);
}

// Date takes the low half and Time the high half. Each goes through uint32_t first, since sign
// extension of a negative Date would overwrite the Time half. Date 1 and Time 2 pack to
// 0x0000000200000001.
uint64_t PackTimeStamp(TTimeStamp ts) {
  return static_cast<uint64_t>(static_cast<uint32_t>(ts.Date)) |
         (static_cast<uint64_t>(static_cast<uint32_t>(ts.Time)) << 32);
}

TTimeStamp UnpackTimeStamp(uint64_t packed) {
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(static_cast<uint32_t>(packed));
  ts.Time = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
  return ts;
}

uint64_t Vq_DateTimeToTimeStamp2(TDateTime v) { return StampOfMs(MSecsOf(v)); }

// Only the time of day is returned; the day is dropped with the sign, so 1.25 and -1.25 both give
// 21600000.
int64_t Vq_DateTimeToTimeStamp(TDateTime v) {
  int64_t ms = MSecsOf(v) % kMSecsPerDay;
  return ms < 0 ? -ms : ms;
}

// Date is used as a plain day count here and in MSecsToTimeStamp, without the kDateDelta shift
// that the TDateTime conversions apply. 86400001 ms corresponds to Date 1 and Time 1.
int64_t TimeStampToMSecs(TTimeStamp ts) {
  return static_cast<int64_t>(static_cast<uint32_t>(ts.Date)) * kMSecsPerDay + static_cast<uint32_t>(ts.Time);
}

TTimeStamp MSecsToTimeStamp(int64_t ms) {
  TTimeStamp ts;
  const int64_t date = ms / kMSecsPerDay;
  ts.Date = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(date)));
  ts.Time = static_cast<int32_t>(ms - date * kMSecsPerDay);
  return ts;
}

TDateTime TimeStampToDateTime(TTimeStamp ts) {
  const int64_t t = (static_cast<int64_t>(static_cast<uint32_t>(ts.Date)) - kDateDelta) * kMSecsPerDay;
  const double time = static_cast<double>(ts.Time);
  // For negative days the time is subtracted, undoing StampOfMs: day -1 with 21600000 ms gives
  // -108000000 / 86400000 = -1.25.
  return t >= 0 ? (static_cast<double>(t) + time) / 86400000.0 : (static_cast<double>(t) - time) / 86400000.0;
}

TDateTime Vq_IntDayToDate(int32_t intDay) {
  const int32_t y = intDay / 10000;
  // Years the calendar cannot hold are refused rather than wrapped to 16 bits.
  if (y < 1 || y > 9999) return 0.0;
  // 20240229 splits into 2024, 2 and 29. A month or day too large for the calendar, as in
  // 20241301, is left to Vq_EncodeDate, which gives 0.0.
  const int32_t m = intDay / 100 % 100;
  const int32_t d = intDay % 100;
  if (m < 1 || d < 1) return 0.0;
  return Vq_EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d));
}

// A value below the range decodes to zero fields and so gives 0, which Vq_IntDayToDate turns into
// 0.0.
int32_t Vq_DateToIntDay(TDateTime v) {
  uint16_t y, m, d;
  Vq_DecodeDate(v, &y, &m, &d);
  return y * 10000 + m * 100 + d;
}

TDateTime Vq_Now() {
  struct tm tm;
  int ms;
  LocalNow(&tm, &ms);
  // Date and time come from the same reading; separate calls to Vq_Date and Vq_Time could fall on
  // either side of midnight and be a day off.
  return Vq_EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         Vq_EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

TDateTime Vq_Date() {
  struct tm tm;
  LocalNow(&tm, nullptr);
  return Vq_EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

TDateTime Vq_Today() { return Vq_Date(); }

TDateTime Vq_Time() {
  struct tm tm;
  int ms;
  LocalNow(&tm, &ms);
  return Vq_EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

TDateTime Vq_Yesterday() { return Vq_Date() - 1; }
TDateTime Vq_Tomorrow() { return Vq_Date() + 1; }

uint16_t Vq_CurrentYear() {
  struct tm tm;
  LocalNow(&tm, nullptr);
  return static_cast<uint16_t>(tm.tm_year + 1900);
}

// The day and its sign stay and only the fraction changes: with a new time of 0.5, 2.25 becomes
// 2.5 and -2.25 becomes -2.5.
void Vq_ReplaceTime(TDateTime* v, TDateTime newTime) {
  if (!v) return;
  const double day = std::trunc(*v);
  const double f = std::fabs(newTime - std::trunc(newTime));
  *v = day < 0 ? day - f : day + f;
}

void Vq_ReplaceDate(TDateTime* v, TDateTime newDate) {
  if (!v) return;
  TDateTime d = newDate;
  // The roles are swapped: the new date is the value changed and the old value supplies the time.
  // Replacing the date of 10.25 with 20.75 gives 20.25.
  Vq_ReplaceTime(&d, *v);
  *v = d;
}

// The result is local time in whole seconds, or 0.0 when localtime_r cannot convert t.
TDateTime Vq_FileDateToDateTime(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0.0;
  return Vq_EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         Vq_EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

time_t Vq_DateTimeToFileDate(TDateTime v) {
  uint16_t y, m, d, h, n, s, ms;
  Vq_DecodeDateTime(v, &y, &m, &d, &h, &n, &s, &ms);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_sec = s;
  tm.tm_min = n;
  tm.tm_hour = h;
  tm.tm_mday = d;
  // struct tm counts months from 0 and years from 1900, so February 2024 is stored as 1 and 124.
  tm.tm_mon = m - 1;
  tm.tm_year = y - 1900;
  // A negative flag makes mktime work out whether daylight saving time applies to this local time.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// 25569 is the day number of 1 January 1970. The offset is the one in force at the moment of the
// call; Vq_DTimeToCTime64 subtracts it the same way, so the two undo each other while it stays
// unchanged. At eight hours ahead of UTC, 86400 gives about 25570.3333.
TDateTime Vq_CTimeToDTime64(int64_t t) { return static_cast<double>(t) / 86400.0 + 25569.0 + Vq_OffsetFromUTC(); }

TDateTime Vq_CTimeToDTime(int32_t t) { return Vq_CTimeToDTime64(t); }

// Rounding comes before the cut to an integer because a whole second stored as a fraction of a day
// may come back slightly below itself.
int64_t Vq_DTimeToCTime64(TDateTime v) { return Trunc64(RoundEven((v - Vq_OffsetFromUTC() - 25569.0) * 86400.0)); }

int32_t Vq_DTimeToCTime(TDateTime v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Vq_DTimeToCTime64(v))));
}

double Vq_OffsetFromUTC() {
  struct tm tm;
  LocalNow(&tm, nullptr);
  // tm_gmtoff is in seconds and positive east of UTC, so 28800 becomes a third of a day.
  return static_cast<double>(tm.tm_gmtoff) / 86400.0;
}

// --- pk_date -----------------------------------------------------------------
namespace pk_date {

const uint16_t MonthDays[2][16] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0, 0, 0, 0},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0, 0, 0, 0}};

bool TryEncodeDDate(uint16_t year, uint16_t month, uint16_t day, TDateTime* out) {
  return Vq_TryEncodeDate(year, month, day, out);
}

TDateTime EncodeDDate(uint16_t year, uint16_t month, uint16_t day) { return Vq_EncodeDate(year, month, day); }

// Returns the day number toward zero, or 0 below the range. Day zero also returns 0, but its year,
// month and day are not zero.
int DecodeDDate(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day) {
  DecodeDateCore(v, year, month, day, nullptr);
  int64_t dn;
  return DecodeDay(v, &dn) ? static_cast<int>(dn) : 0;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime* out) {
  return Vq_TryEncodeTime(hour, min, sec, msec, out);
}

void DecodeTime(TDateTime v, uint16_t* hour, uint16_t* min, uint16_t* sec, uint16_t* msec) {
  // This differs from Vq_DecodeTime only in rounding through PkMSecs instead of MSecsOf.
  DecodeTimeMs(PkMSecs(v), hour, min, sec, msec);
}

TDateTime EncodeDTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min, uint16_t sec,
                      uint16_t msec) {
  return Vq_EncodeDateTime(year, month, day, hour, min, sec, msec);
}

int DecodeDTime(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* min,
                uint16_t* sec, uint16_t* msec) {
  DecodeTime(v, hour, min, sec, msec);
  return DecodeDDate(v, year, month, day);
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return Vq_ComposeDateTime(date, time); }

int64_t DateTimeToTimeStamp(TDateTime v) {
  int64_t ms = PkMSecs(v) % kMSecsPerDay;
  return ms < 0 ? -ms : ms;
}

// The stamp layout is that of Vq_DateTimeToTimeStamp2; only the rounding to milliseconds is this
// namespace's own.
uint64_t DateTimeToTimeStamp2(TDateTime v) { return StampOfMs(PkMSecs(v)); }

int DecodeDTimeToStruct(TDateTime v, TDateTimeStruct* out) {
  // A null structure returns 0, the same result as for a value below the range.
  if (!out) return 0;
  return DecodeDTime(v, &out->Year, &out->Month, &out->Day, &out->Hour, &out->Minute, &out->Second, &out->MilliSecond);
}

int DecodeDDateToStruct(TDateTime v, TDateStruct* out) {
  if (!out) return 0;
  return DecodeDDate(v, &out->Year, &out->Month, &out->Day);
}

TDateTime EncodeDTimeFromStruct(const TDateTimeStruct* s) { return Vq_EncodeDTimeFromStruct(s); }
TDateTime EncodeDDateFromStruct(const TDateStruct* s) { return Vq_EncodeDDateFromStruct(s); }

}  // namespace pk_date
