#pragma once
// Dates and times as day-number doubles (days since 1899-12-30, the fraction
// being the time of day), calendar arithmetic and the clock.
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "runtime/base/export.h"

#ifndef ZOL_TDATETIME_DEFINED
#define ZOL_TDATETIME_DEFINED
typedef double TDateTime;
#endif

struct TDateTimeStruct {
  uint16_t Year, Month, Day, Hour, Minute, Second, MilliSecond;
};

struct TDateStruct {
  uint16_t Year, Month, Day;
};

// Date: days from 0001-01-01 (= 1), read as unsigned; Time: ms since midnight.
struct TTimeStamp {
  int32_t Date;
  int32_t Time;
};

// 23:59:59.999 as a day fraction, set at load.
extern TDateTime EndOfDay;
extern const uint16_t MonthDays[2][12];

// Field value that means "keep the value's own field" in the recode functions.
constexpr uint16_t RecodeLeaveFieldAsIs = 32767;

// Clock seam: replaces gettimeofday() for Vq_Now, Vq_Date, Vq_Time, the UTC
// offset and friends. Null restores the system clock.
namespace vqclock {
typedef void (*NowSource)(struct timeval* tv);
void SetNowSource(NowSource src);
void Now(struct timeval* tv);
}  // namespace vqclock

// --- Date model -------------------------------------------------------------
ZOL_API bool Vq_TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime* out);
ZOL_API TDateTime Vq_EncodeDate(uint16_t year, uint16_t month, uint16_t day);
ZOL_API bool Vq_TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime* out);
ZOL_API TDateTime Vq_EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);
ZOL_API TDateTime Vq_EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                                    uint16_t sec, uint16_t msec);
ZOL_API TDateTime Vq_ComposeDateTime(TDateTime date, TDateTime time);
ZOL_API void Vq_DecodeDate(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day);
ZOL_API void Vq_DecodeDateFully(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* dow);
ZOL_API void Vq_DecodeTime(TDateTime v, uint16_t* hour, uint16_t* min, uint16_t* sec, uint16_t* msec);
ZOL_API void Vq_DecodeDateTime(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour,
                               uint16_t* min, uint16_t* sec, uint16_t* msec);
ZOL_API void Vq_DecodeDateTimeFully(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* dow,
                                    uint16_t* hour, uint16_t* min, uint16_t* sec, uint16_t* msec);
ZOL_API void Vq_DecodeDTimeToStruct(TDateTime v, TDateTimeStruct* out);
ZOL_API void Vq_DecodeDDateToStruct(TDateTime v, TDateStruct* out);
ZOL_API TDateTime Vq_EncodeDTimeFromStruct(const TDateTimeStruct* s);
ZOL_API TDateTime Vq_EncodeDDateFromStruct(const TDateStruct* s);
ZOL_API uint16_t Vq_DayOfWeek(TDateTime v);             // 1 = Sunday
ZOL_API uint64_t Vq_DateTimeToTimeStamp2(TDateTime v);  // Date low, Time high
ZOL_API int64_t Vq_DateTimeToTimeStamp(TDateTime v);    // time part only
ZOL_API TDateTime Vq_IntDayToDate(int32_t intDay);
ZOL_API int32_t Vq_DateToIntDay(TDateTime v);
ZOL_API TDateTime Vq_Now();
ZOL_API TDateTime Vq_Date();
ZOL_API TDateTime Vq_Today();
ZOL_API TDateTime Vq_Time();
ZOL_API TDateTime Vq_Yesterday();
ZOL_API TDateTime Vq_Tomorrow();
ZOL_API uint16_t Vq_CurrentYear();
ZOL_API void Vq_ReplaceTime(TDateTime* v, TDateTime newTime);
ZOL_API void Vq_ReplaceDate(TDateTime* v, TDateTime newDate);
ZOL_API TDateTime Vq_FileDateToDateTime(time_t t);
ZOL_API time_t Vq_DateTimeToFileDate(TDateTime v);
ZOL_API TDateTime Vq_CTimeToDTime64(int64_t t);
ZOL_API TDateTime Vq_CTimeToDTime(int32_t t);
ZOL_API int64_t Vq_DTimeToCTime64(TDateTime v);
ZOL_API int32_t Vq_DTimeToCTime(TDateTime v);
// Local time minus UTC, in days.
ZOL_API double Vq_OffsetFromUTC();

int64_t TimeStampToMSecs(TTimeStamp ts);
TTimeStamp MSecsToTimeStamp(int64_t ms);
TDateTime TimeStampToDateTime(TTimeStamp ts);
uint64_t PackTimeStamp(TTimeStamp ts);
TTimeStamp UnpackTimeStamp(uint64_t packed);

// Same core with half-away-from-zero millisecond rounding; value first.
namespace pk_date {
extern const uint16_t MonthDays[2][16];
bool TryEncodeDDate(uint16_t year, uint16_t month, uint16_t day, TDateTime* out);
TDateTime EncodeDDate(uint16_t year, uint16_t month, uint16_t day);
int DecodeDDate(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day);
bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime* out);
void DecodeTime(TDateTime v, uint16_t* hour, uint16_t* min, uint16_t* sec, uint16_t* msec);
TDateTime EncodeDTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min, uint16_t sec,
                      uint16_t msec);
int DecodeDTime(TDateTime v, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* min,
                uint16_t* sec, uint16_t* msec);
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
int64_t DateTimeToTimeStamp(TDateTime v);
uint64_t DateTimeToTimeStamp2(TDateTime v);
int DecodeDTimeToStruct(TDateTime v, TDateTimeStruct* out);
int DecodeDDateToStruct(TDateTime v, TDateStruct* out);
TDateTime EncodeDTimeFromStruct(const TDateTimeStruct* s);
TDateTime EncodeDDateFromStruct(const TDateStruct* s);
}  // namespace pk_date
