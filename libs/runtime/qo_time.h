// QoTime: calendar time as unsigned 64-bit seconds since 1970-01-01 00:00 UTC, with its
// three text formats (in UTC or local time), the date parser and the broken-down record.
//
// Two values are special: 0 is a date never set ("a very long time ago") and all ones
// is "invalid time". Texts returned by the formatters live in a buffer of the calling
// thread and stay valid until that thread formats the next time.
//
//   QoTime stamp;
//   stamp.setNow();
//   qoErr << stamp.toString(QO_TIME_HTTP, true);   // "Tue, 04 Sep 2012 10:11:12 GMT"
//   stamp.parse("2012-09-04 10:11:12", true);
//
// Time zone: the first operation that needs the clock or a conversion removes TZ from
// the environment once (unsetenv, then tzset), so local time follows the system's zone
// file. For tests, QUILLET_TEST_TZ holds a POSIX zone text that is used as TZ instead
// (for example "CET-1CEST,M3.5.0,M10.5.0/3" or "IST-5:30").
#pragma once

#include <ctime>

#include "libs/runtime/qo_types.h"

class QoStream;

// The formats of qoFormatTime.
enum : u32 {
  QO_TIME_ISO = 0,    // "%Y-%m-%d %H:%M:%S"
  QO_TIME_ASCTIME = 1,  // the runtime library's asctime text without its newline
  QO_TIME_HTTP = 2,   // "%a, %d %b %Y %H:%M:%S GMT" in UTC, without " GMT" in local time
};

class QoTime {
 public:
  static constexpr u64 kNeverSet = 0;
  static constexpr u64 kInvalid = ~0ull;

  constexpr QoTime() : mSeconds(0) {}
  constexpr explicit QoTime(u64 seconds) : mSeconds(seconds) {}

  u64 seconds() const { return mSeconds; }
  bool isValid() const { return mSeconds != kInvalid; }

  // This = the current time + offset seconds.
  void setNow(i32 offset = 0);

  // "a very long time ago" for 0, "invalid time" for all ones, else qoFormatTime.
  const char* toString(u32 format = QO_TIME_ISO, bool utc = true) const;

  // Reads this value as an offset in seconds (its low 32 bits, signed) and formats the
  // current time + that offset.
  const char* toStringFromNow(u32 format = QO_TIME_ISO, bool utc = true) const;

  // other - this in seconds; when other is all ones, the current time takes its place.
  // The difference is taken in 64 bits and saturated to the i32 range, so that it stays
  // right past 2038 (a difference of the low 32 bits would wrap there).
  i32 secondsUntil(const QoTime& other = QoTime(kInvalid)) const;

  // This = the time that text names: "a very long time ago" (0), "now", or a date in
  // one of the three formats (letter case ignored), optionally followed by "am", "pm"
  // and "gmt". With gmt set, or "gmt" in the text, the fields are UTC; otherwise local
  // time. Never fails: missing fields stay 0, unknown words are ignored, and a date the
  // calendar cannot represent (before 1970 among them) gives "invalid time".
  void parse(const char* text, bool gmt);

  friend bool operator==(QoTime a, QoTime b) { return a.mSeconds == b.mSeconds; }
  friend bool operator!=(QoTime a, QoTime b) { return a.mSeconds != b.mSeconds; }
  friend bool operator<(QoTime a, QoTime b) { return a.mSeconds < b.mSeconds; }
  friend bool operator<=(QoTime a, QoTime b) { return a.mSeconds <= b.mSeconds; }
  friend bool operator>(QoTime a, QoTime b) { return a.mSeconds > b.mSeconds; }
  friend bool operator>=(QoTime a, QoTime b) { return a.mSeconds >= b.mSeconds; }

 private:
  u64 mSeconds;
};

// The text of time in format (QO_TIME_*), in UTC when utc is set, else in local time.
// A time the calendar cannot represent, and a format number not listed, give
// "invalid time". 0 is formatted as 1970; QoTime::toString names it.
const char* qoFormatTime(QoTime time, u32 format, bool utc);

// Writes the current time + offset as "%a, %d %b %Y %H:%M:%S GMT" (UTC).
void qoWriteHttpDate(QoStream& stream, i32 offset = 0);

// 0 for "jan" to 11 for "dec" (exact lower-case match); any other text gives 1.
u32 qoMonthIndex(const char* name);

// Removes TZ from the environment once (or applies QUILLET_TEST_TZ); every time
// operation calls it first. Safe from any thread.
void qoTimeZoneInit();

// Thin wrappers of the runtime library, thread-safe. The broken-down forms return
// false when the calendar cannot represent the time.
QoTime qoTimeNow();
bool qoGmTime(QoTime time, std::tm& out);
bool qoLocalTime(QoTime time, std::tm& out);
// The local broken-down time as a QoTime; "invalid time" when it cannot be converted
// or lies before 1970.
QoTime qoMakeTime(std::tm& local);

// A broken-down time. The month and day names are interned texts that live for the
// life of the process.
struct QoTimeInfo {
  const char* monthName;  // "%B", "September"
  const char* dayName;    // "%A", "Tuesday"
  u32 year;               // four digits
  u32 month;              // 1 to 12
  u32 yearDay;            // 0 to 365
  u32 day;                // 1 to 31
  u32 weekDay;            // 0 = Sunday
  u32 hour;
  u32 minute;
  u32 second;
  u8 dst;                 // true when daylight-saving time applies
};

// Fills info (null: a record of the calling thread) from time, in UTC or local time,
// and returns it. A time the calendar cannot represent leaves a zeroed record with
// empty names.
QoTimeInfo* qoFillTimeInfo(QoTime time, QoTimeInfo* info = nullptr, bool utc = true);

// The record's dump: "QoTimeInfo:" and one labelled line per field.
QoStream& operator<<(QoStream& stream, const QoTimeInfo& info);
