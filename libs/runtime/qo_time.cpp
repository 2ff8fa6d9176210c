/*
 * Turns seconds since 1970 into text or broken-down fields, and text back into seconds. On the way
 * out toTimeT checks the range, gmtime_r or localtime_r splits the value, and the formatters write
 * into the thread's one tText. On the way in QoTime::parse takes each token's meaning from its
 * position in a layout, then timegm or mktime converts the collected fields. Clock readings and
 * local conversions run qoTimeZoneInit first. Failed conversions end as kInvalid, its text or an
 * empty record.
 */
#include "libs/runtime/qo_time.h"

#include <cstdlib>
#include <cstring>

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tokenizer.h"

namespace {

// Written by toString and matched by parse, so a date never set survives being saved as text and
// reads back as 0.
constexpr const char* kNeverSetText = "a very long time ago";
constexpr const char* kInvalidText = "invalid time";

// Room for the longest text: format 2 of a twelve-digit year.
constexpr u32 kTextSize = 48;
// asctime_r writes at most 26 bytes and fails for longer texts.
constexpr u32 kAsctimeSize = 32;

// Per thread: web workers format dates and log times at the same time.
thread_local char tText[kTextSize];
// Handed out by qoFillTimeInfo when the caller passes null; the thread's next such call overwrites
// it.
thread_local QoTimeInfo tInfo;

// Stops at 0 instead of wrapping below it: base 100 with offset -130 gives 0. Otherwise the
// sign-extended offset is added modulo 2^64, so 100 and -30 give 70. The negation is done in i64
// because -INT32_MIN does not fit in i32.
u64 clampedAdd(u64 base, i32 offset) {
  if (offset < 0 && base < static_cast<u64>(-static_cast<i64>(offset))) {
    return 0;
  }
  return base + static_cast<u64>(static_cast<i64>(offset));
}

// A time_t result before 1970, or the -1 of a failed conversion, is "invalid time".
QoTime fromTimeT(std::time_t seconds) {
  return seconds < 0 ? QoTime(QoTime::kInvalid) : QoTime(static_cast<u64>(seconds));
}

// Values above INT64_MAX, kInvalid among them, would turn negative as a 64-bit time_t and read as
// dates before 1970, so they are refused and out stays unset.
bool toTimeT(QoTime time, std::time_t& out) {
  if (time.seconds() > static_cast<u64>(INT64_MAX)) {
    return false;
  }
  out = static_cast<std::time_t>(time.seconds());
  return true;
}

const char* formatAsctime(const std::tm& parts) {
  char text[kAsctimeSize];
  if (asctime_r(&parts, text) == nullptr) {
    return kInvalidText;
  }
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') {
    --length;
  }
  std::memcpy(tText, text, length);
  tText[length] = '\0';
  return tText;
}

const char* formatWith(const char* pattern, const std::tm& parts) {
  return std::strftime(tText, kTextSize, pattern, &parts) == 0 ? kInvalidText : tText;
}

}  // namespace

void qoTimeZoneInit() {
  // glibc reads an empty TZ as UTC, so TZ is removed rather than emptied; a magic
  // static makes the one-time step safe from any thread.
  static const bool applied = [] {
    const char* testZone = std::getenv("QUILLET_TEST_TZ");
    if (testZone != nullptr) {
      setenv("TZ", testZone, 1);
    } else {
      unsetenv("TZ");
    }
    // localtime_r is not required to read TZ itself, so the zone is loaded here, after the
    // variable has its final value.
    tzset();
    return true;
  }();
  (void)applied;
}

QoTime qoTimeNow() {
  qoTimeZoneInit();
  return fromTimeT(std::time(nullptr));
}

bool qoGmTime(QoTime time, std::tm& out) {
  std::time_t seconds;
  return toTimeT(time, seconds) && gmtime_r(&seconds, &out) != nullptr;
}

bool qoLocalTime(QoTime time, std::tm& out) {
  qoTimeZoneInit();
  std::time_t seconds;
  return toTimeT(time, seconds) && localtime_r(&seconds, &out) != nullptr;
}

// mktime also normalises the caller's fields in place, so local may differ afterwards: 32 January
// becomes 1 February.
QoTime qoMakeTime(std::tm& local) {
  qoTimeZoneInit();
  return fromTimeT(std::mktime(&local));
}

const char* qoFormatTime(QoTime time, u32 format, bool utc) {
  std::tm parts;
  if (!(utc ? qoGmTime(time, parts) : qoLocalTime(time, parts))) {
    return kInvalidText;
  }
  switch (format) {
    case QO_TIME_ISO:
      return formatWith("%Y-%m-%d %H:%M:%S", parts);
    case QO_TIME_ASCTIME:
      return formatAsctime(parts);
    case QO_TIME_HTTP:
      return formatWith(utc ? "%a, %d %b %Y %H:%M:%S GMT" : "%a, %d %b %Y %H:%M:%S", parts);
    default:
      return kInvalidText;
  }
}

void QoTime::setNow(i32 offset) {
  mSeconds = clampedAdd(qoTimeNow().seconds(), offset);
}

const char* QoTime::toString(u32 format, bool utc) const {
  if (mSeconds == kNeverSet) {
    return kNeverSetText;
  }
  if (mSeconds == kInvalid) {
    return kInvalidText;
  }
  return qoFormatTime(*this, format, utc);
}

const char* QoTime::toStringFromNow(u32 format, bool utc) const {
  // The low 32 bits are read as signed: 0xFFFFFFC4 is -60, a minute ago. Here 0 means now and
  // kInvalid means one second ago; neither gets its special text.
  i32 offset = static_cast<i32>(static_cast<u32>(mSeconds));
  return qoFormatTime(QoTime(clampedAdd(qoTimeNow().seconds(), offset)), format, utc);
}

i32 QoTime::secondsUntil(const QoTime& other) const {
  // A kInvalid on this side is not replaced: as the largest value it lies far behind any real
  // target and gives INT32_MIN.
  u64 target = other.mSeconds == kInvalid ? qoTimeNow().seconds() : other.mSeconds;
  if (target >= mSeconds) {
    u64 ahead = target - mSeconds;
    return ahead > static_cast<u64>(INT32_MAX) ? INT32_MAX : static_cast<i32>(ahead);
  }
  u64 behind = mSeconds - target;
  // A distance of 2^31 or more is answered before the cast, because it does not fit in i32; up to
  // 2147483647 the negation cannot overflow.
  return behind >= static_cast<u64>(INT32_MAX) + 1 ? INT32_MIN : -static_cast<i32>(behind);
}

u32 qoMonthIndex(const char* name) {
  static constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  for (u32 i = 0; name != nullptr && i < 12; ++i) {
    if (std::strcmp(name, kMonths[i]) == 0) {
      return i;
    }
  }
  return 1;
}

namespace {

// What a token stands for, by layout and position.
enum Field : u8 { kIgnored, kYear, kMonthNumber, kMonthName, kDay, kHour, kMinute, kSecond, kWord };

// Positions 0 to 7; position 7 stands for every later one.
constexpr Field kLayouts[3][8] = {
    // year-month-day hour:minute:second
    {kYear, kMonthNumber, kDay, kHour, kMinute, kSecond, kWord, kWord},
    // the asctime order: "tue sep  4 10:11:12 2012"
    {kIgnored, kMonthName, kDay, kHour, kMinute, kSecond, kYear, kWord},
    // the RFC 1123 order: "tue, 04 sep 2012 10:11:12 gmt"
    {kIgnored, kDay, kMonthName, kYear, kHour, kMinute, kSecond, kWord},
};

// Returns the row of kLayouts: "tue" gives 1, "tue," gives 2, and anything else, "tuesday"
// included, gives 0. The comma is still there to test because parse does not use it as a
// delimiter.
u32 layoutOf(const char* first) {
  static constexpr const char* kDays[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (const char* day : kDays) {
    if (std::strncmp(first, day, 3) != 0) {
      continue;
    }
    if (first[3] == '\0') {
      return 1;
    }
    if (first[3] == ',' && first[4] == '\0') {
      return 2;
    }
  }
  return 0;
}

// The leading decimal digits of token; large values stop growing well inside int.
int leadingNumber(const char* token) {
  int value = 0;
  for (; *token >= '0' && *token <= '9'; ++token) {
    // Once value has nine digits, further ones are dropped: "1234567890" gives 123456789, and no
    // result exceeds 999999999.
    if (value < 100000000) {
      value = value * 10 + (*token - '0');
    }
  }
  return value;
}

// What parse collects before converting. Fields the text lacks keep their zeros, so an empty text
// means the year 1900, which lies before 1970 and ends as kInvalid.
struct ParseState {
  std::tm parts{};
  bool gmtMarker = false;
  bool firstWord = true;
};

// Handles a word after the fields; returns false when the parse ends here.
bool takeWord(ParseState& state, const char* word) {
  // "am" and "pm" count just as the first word after the fields. 12 am becomes hour 0, 12 pm stays
  // 12 and 10 pm becomes 22.
  if (state.firstWord) {
    state.firstWord = false;
    if (std::strcmp(word, "am") == 0) {
      if (state.parts.tm_hour == 12) {
        state.parts.tm_hour = 0;
      }
      return false;
    }
    if (std::strcmp(word, "pm") == 0) {
      if (state.parts.tm_hour != 12) {
        state.parts.tm_hour += 12;
      }
      return false;
    }
  }
  if (std::strcmp(word, "gmt") == 0) {
    state.gmtMarker = true;
    return false;
  }
  return true;
}

// Stores one field; returns false when the parse ends here.
bool takeToken(ParseState& state, Field field, const char* token) {
  std::tm& parts = state.parts;
  switch (field) {
    case kIgnored:
      return true;
    case kYear:
      // One or two characters are years since 1900 as they stand: "99" is 1999, "12" 1912.
      parts.tm_year = leadingNumber(token) - (std::strlen(token) <= 2 ? 0 : 1900);
      return true;
    case kMonthNumber:
      parts.tm_mon = leadingNumber(token) - 1;
      return true;
    case kMonthName:
      parts.tm_mon = static_cast<int>(qoMonthIndex(token));
      return true;
    case kDay:
      parts.tm_mday = leadingNumber(token);
      return true;
    case kHour:
      parts.tm_hour = leadingNumber(token);
      return true;
    case kMinute:
      parts.tm_min = leadingNumber(token);
      return true;
    case kSecond:
      parts.tm_sec = leadingNumber(token);
      return true;
    case kWord:
      return takeWord(state, token);
  }
  return true;
}

void lowerCase(char* text, u32 length) {
  for (u32 i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') {
      text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
  }
}

}  // namespace

void QoTime::parse(const char* text, bool gmt) {
  qoTimeZoneInit();
  if (text == nullptr) {
    text = "";
  }
  // This text and "now" are compared before lower-casing, so their case must match exactly.
  // "invalid time" needs no test: it is read as a date in year 0 and comes out as kInvalid.
  if (std::strcmp(text, kNeverSetText) == 0) {
    mSeconds = kNeverSet;
    return;
  }
  if (std::strcmp(text, "now") == 0) {
    setNow(0);
    return;
  }
  QoTokenizer tokens(text);
  lowerCase(tokens.data(), tokens.cursor());

  ParseState state;
  state.gmtMarker = gmt;
  // The blank is both delimiter and skip character, so the two blanks in "sep  4" separate the
  // tokens once; an empty token between them would push the day into the hour's position.
  const char* token = tokens.next("-/: ", " ", nullptr);
  // The first token fixes the layout for the whole text, then goes through the loop like the
  // others: it is the year in layout 0 and ignored in 1 and 2.
  u32 layout = token == nullptr ? 0 : layoutOf(token);
  for (u32 position = 0; token != nullptr; ++position) {
    if (!takeToken(state, kLayouts[layout][position < 7 ? position : 7], token)) {
      break;
    }
    token = tokens.next("-/: ", " ", nullptr);
  }
  // UTC fields convert exactly with timegm, so zones with half-hour offsets read back
  // the UTC texts they wrote; local fields let the runtime library decide on summer time.
  if (state.gmtMarker) {
    state.parts.tm_isdst = 0;
    *this = fromTimeT(timegm(&state.parts));
    return;
  }
  state.parts.tm_isdst = -1;
  *this = qoMakeTime(state.parts);
}

void qoWriteHttpDate(QoStream& stream, i32 offset) {
  stream << qoFormatTime(QoTime(clampedAdd(qoTimeNow().seconds(), offset)), QO_TIME_HTTP, true);
}

QoTimeInfo* qoFillTimeInfo(QoTime time, QoTimeInfo* info, bool utc) {
  if (info == nullptr) {
    info = &tInfo;
  }
  *info = QoTimeInfo{"", "", 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::tm parts;
  if (!(utc ? qoGmTime(time, parts) : qoLocalTime(time, parts))) {
    return info;
  }
  char name[64];
  std::strftime(name, sizeof name, "%B", &parts);
  // The local buffer is reused for the weekday and ends with this call, so the record points at
  // the interned text instead.
  info->monthName = QoSymbol(name).text();
  std::strftime(name, sizeof name, "%A", &parts);
  info->dayName = QoSymbol(name).text();
  // std::tm counts years from 1900 and months from 0: 112 and 8 become 2012 and 9.
  info->year = static_cast<u32>(parts.tm_year + 1900);
  info->month = static_cast<u32>(parts.tm_mon + 1);
  info->yearDay = static_cast<u32>(parts.tm_yday);
  info->day = static_cast<u32>(parts.tm_mday);
  info->weekDay = static_cast<u32>(parts.tm_wday);
  info->hour = static_cast<u32>(parts.tm_hour);
  info->minute = static_cast<u32>(parts.tm_min);
  info->second = static_cast<u32>(parts.tm_sec);
  info->dst = parts.tm_isdst > 0;
  return info;
}

QoStream& operator<<(QoStream& stream, const QoTimeInfo& info) {
  stream << "QoTimeInfo:\n" << qoIndent();
  stream << "year:       " << info.year << "\n";
  stream << "month:      " << info.month << "\n";
  stream << "day:        " << info.day << "\n";
  stream << "hour:       " << info.hour << "\n";
  stream << "minute:     " << info.minute << "\n";
  stream << "second:     " << info.second << "\n";
  stream << "dst:        " << (info.dst != 0) << "\n";
  stream << "year day:   " << info.yearDay << "\n";
  stream << "week day:   " << info.weekDay << "\n";
  stream << "month name: " << info.monthName << "\n";
  stream << "day name:   " << info.dayName << "\n";
  return stream << qoUnindent();
}
