/*
 * Checks how QoTime values turn into text and back, how differences are computed, and how
 * broken-down times are filled and dumped. Most expectations hang on two fixed moments, one in
 * summer time and one in winter, read under a zone that ZoneScope sets for the whole process.
 * Tests that read the real clock take the time first and then accept a range, since the clock
 * moves on between the calls. The last test needs processes in which the one-time zone step has
 * not run yet.
 */
#include "libs/runtime/qo_time.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"

namespace {

constexpr u64 kSeptember2012 = 1346753472;  // Tue, 04 Sep 2012 10:11:12 GMT
constexpr u64 kJanuary2013 = 1358238600;    // Tue, 15 Jan 2013 08:30:00 GMT

// POSIX zone texts that need no zone files: a zone with summer time and a half-hour zone.
constexpr const char* kUtc = "UTC0";
// POSIX offsets count westward, so CET-1 is one hour ahead of UTC. Summer time runs from the last
// Sunday of March to the last Sunday of October.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kKolkata = "IST-5:30";

// Sets the process's zone for one test. The one-time removal of TZ runs first, so that
// it cannot undo the zone set here.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    qoTimeZoneInit();
    setenv("TZ", zone, 1);
    tzset();
  }
  // Leaves TZ unset, the state qoTimeZoneInit also leaves when no test zone is given, so the next
  // test does not inherit this zone.
  ~ZoneScope() {
    unsetenv("TZ");
    tzset();
  }
};

std::string caseChanged(std::string text, int (*change)(int)) {
  for (char& c : text) {
    // The character functions accept unsigned char values; a negative char passed directly would
    // be undefined behaviour.
    c = static_cast<char>(change(static_cast<unsigned char>(c)));
  }
  return text;
}

QoTime parsed(const char* text, bool gmt) {
  QoTime time;
  time.parse(text, gmt);
  return time;
}

// Copies exactly the bytes up to the cursor, so the result does not depend on a terminator in the
// buffer.
std::string textOf(const QoCbuf& buffer) {
  return std::string(buffer.data(), buffer.cursor());
}

}  // namespace

TEST(QoTime, FormatsInUtcAndLocalTime) {
  ZoneScope zone(kBerlin);
  struct Case {
    u64 seconds;
    u32 format;
    bool utc;
    const char* text;
  };
  // The HTTP text ends in GMT when written in UTC and names no zone in local time. Format 3 gives
  // "invalid time" even though the seconds are valid.
  const Case cases[] = {
      {kSeptember2012, QO_TIME_ISO, true, "2012-09-04 10:11:12"},
      {kSeptember2012, QO_TIME_ASCTIME, true, "Tue Sep  4 10:11:12 2012"},
      {kSeptember2012, QO_TIME_HTTP, true, "Tue, 04 Sep 2012 10:11:12 GMT"},
      {kSeptember2012, QO_TIME_ISO, false, "2012-09-04 12:11:12"},  // summer time, +2
      {kSeptember2012, QO_TIME_HTTP, false, "Tue, 04 Sep 2012 12:11:12"},
      {kJanuary2013, QO_TIME_ASCTIME, false, "Tue Jan 15 09:30:00 2013"},  // winter, +1
      {kSeptember2012, 3, true, "invalid time"},
      {u64{1} << 62, QO_TIME_ISO, true, "invalid time"},  // beyond the calendar
      {u64{1} << 63, QO_TIME_HTTP, false, "invalid time"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(QoTime(c.seconds).toString(c.format, c.utc), c.text) << c.seconds << " " << c.format;
  }
}

TEST(QoTime, NeverSetAndInvalidReadTheirNamesInEveryFormat) {
  for (u32 format : {QO_TIME_ISO, QO_TIME_ASCTIME, QO_TIME_HTTP}) {
    for (bool utc : {true, false}) {
      EXPECT_STREQ(QoTime(0).toString(format, utc), "a very long time ago");
      EXPECT_STREQ(QoTime(QoTime::kInvalid).toString(format, utc), "invalid time");
    }
  }
  // qoFormatTime formats 0 as the epoch date; the words for a time never set come from toString.
  EXPECT_STREQ(qoFormatTime(QoTime(0), QO_TIME_ISO, true), "1970-01-01 00:00:00");
}

TEST(QoTime, ParseReadsBackEveryFormatInEveryZone) {
  for (const char* zoneText : {kUtc, kBerlin, kKolkata}) {
    ZoneScope zone(zoneText);
    for (u64 seconds : {kSeptember2012, kJanuary2013}) {
      for (u32 format : {QO_TIME_ISO, QO_TIME_ASCTIME, QO_TIME_HTTP}) {
        for (bool utc : {true, false}) {
          std::string text = QoTime(seconds).toString(format, utc);
          for (const std::string& variant : {text, caseChanged(text, toupper), caseChanged(text, tolower)}) {
            // The text is read with the same utc flag it was written with, because the ISO and
            // asctime texts carry no zone. Month and day names must be accepted in any letter
            // case.
            EXPECT_EQ(parsed(variant.c_str(), utc).seconds(), seconds)
                << zoneText << " \"" << variant << "\"";
          }
        }
      }
      // The HTTP text names its zone: it reads back without the gmt argument.
      std::string http = QoTime(seconds).toString(QO_TIME_HTTP, true);
      EXPECT_EQ(parsed(http.c_str(), false).seconds(), seconds) << zoneText << " " << http;
    }
  }
}

TEST(QoTime, ParseRulesForYearsHoursWordsAndNames) {
  ZoneScope zone(kKolkata);
  struct Case {
    const char* text;
    bool gmt;
    u64 seconds;
  };
  // The gmt flag is false where the text itself decides the zone. In "10:11:12 pm gmt" the parse
  // stops at "pm", so 22:11:12 is taken as local time, 5:30 ahead: that is 16:41:12 GMT, 23400
  // seconds after kSeptember2012, or 1346776872.
  const Case cases[] = {
      {"99-06-15 00:00:00", true, 929404800},          // two digits: years since 1900
      {"12-06-15 00:00:00", true, QoTime::kInvalid},   // 1912, before the epoch
      {"2012-06-15", true, 1339718400},                // a date alone is midnight
      {"2012-09-04 12:00:00 pm", true, 1346760000},    // 12 pm stays 12
      {"2012-09-04 01:00:00 pm", true, 1346763600},    // 1 pm is 13
      {"2012-09-04 12:30:00 am", true, 1346718600},    // 12 am is 0
      {"2012-09-04 01:00:00 AM", true, 1346720400},
      {"2012-09-04 10:11:12 foo gmt", false, kSeptember2012},  // a later "gmt" still counts
      {"2012-09-04 10:11:12 pm gmt", false, 1346776872},  // "pm" ends the parse: 22:11:12 IST
      {"Tue, 04 xyz 2012 10:11:12 GMT", false, 1328350272},  // unknown month: February
      {"tue sep 4 10:11:12 2012", true, kSeptember2012},
      {"a very long time ago", false, 0},
      {"", false, QoTime::kInvalid},                   // day 0 of 1900
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.text, c.gmt).seconds(), c.seconds) << "\"" << c.text << "\"";
  }
  u64 now = qoTimeNow().seconds();
  u64 parsedNow = parsed("now", false).seconds();
  EXPECT_GE(parsedNow, now);
  EXPECT_LE(parsedNow, now + 60);
}

TEST(QoTime, MonthIndexNeedsAnExactLowerCaseName) {
  struct Case {
    const char* name;
    u32 index;
  };
  // An unmatched name gives 1, the same index as "feb", so a caller cannot tell a failed lookup
  // from February by the result.
  const Case cases[] = {{"jan", 0}, {"feb", 1}, {"sep", 8}, {"dec", 11},
                        {"Jan", 1}, {"janu", 1}, {"xyz", 1}, {"", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(qoMonthIndex(c.name), c.index) << c.name;
  }
}

TEST(QoTime, DifferencesStayRightPast2038) {
  struct Case {
    u64 from;
    u64 to;
    i32 seconds;
  };
  // Differences are taken in 64 bits and then clamped to the i32 range: 2200000000 exceeds
  // INT32_MAX, so it becomes INT32_MAX instead of wrapping to a negative number. The last case
  // differs by 7 although both times lie above 32 bits.
  const Case cases[] = {
      {100, 200, 100},
      {200, 100, -100},
      // A sync never done (0) against a time after 2038: the ten-day test must fire.
      {0, 2200000000, INT32_MAX},
      {2200000000, 0, INT32_MIN},
      {2200000000, 2200864000, 864000},
      {u64{5} << 32, (u64{5} << 32) + 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QoTime(c.from).secondsUntil(QoTime(c.to)), c.seconds) << c.from << " " << c.to;
  }
  QoTime earlier;
  // setNow(-100) stands 100 seconds in the past, and secondsUntil without an argument measures up
  // to the current time, so the answer is at least 100.
  earlier.setNow(-100);
  i32 untilNow = earlier.secondsUntil();
  EXPECT_GE(untilNow, 100);
  EXPECT_LE(untilNow, 160);
}

TEST(QoTime, CurrentTimeTextsCarryTheOffset) {
  u64 now = qoTimeNow().seconds();
  // toStringFromNow reads the value as a signed 32-bit offset.
  for (i32 offset : {-3600, 0, 86400}) {
    // For -3600 the cast gives 4294963696, which the 64-bit time holds as a large positive number;
    // the sign returns when toStringFromNow reads it as an offset.
    QoTime offsetValue(static_cast<u32>(offset));
    u64 read = parsed(offsetValue.toStringFromNow(QO_TIME_ISO, true), true).seconds();
    // The sum is unsigned, and a negative offset wraps modulo 2^64, so now + offset still comes
    // out as 3600 seconds before now.
    EXPECT_GE(read, now + offset);
    EXPECT_LE(read, now + offset + 60);
  }
  QoCbuf out;
  qoWriteHttpDate(out, 600);
  std::string http = textOf(out);
  EXPECT_EQ(http.substr(http.size() - 4), " GMT");
  u64 read = parsed(http.c_str(), false).seconds();
  EXPECT_GE(read, now + 600);
  EXPECT_LE(read, now + 660);
}

TEST(QoTime, TextsBelongToTheirThread) {
  // Two threads formatting at once must not see each other's text.
  auto formatMany = [](u64 seconds, const char* expected, int* wrong) {
    for (int i = 0; i < 20000; ++i) {
      // The text is copied into a string before comparing; a buffer shared between the threads
      // would sooner or later show the other thread's date.
      if (std::string(QoTime(seconds).toString(QO_TIME_HTTP, true)) != expected) {
        ++*wrong;
      }
    }
  };
  // Each thread counts into its own variable, and both are read after the joins, so plain ints are
  // enough.
  int wrongA = 0;
  int wrongB = 0;
  std::thread a(formatMany, kSeptember2012, "Tue, 04 Sep 2012 10:11:12 GMT", &wrongA);
  std::thread b(formatMany, kJanuary2013, "Tue, 15 Jan 2013 08:30:00 GMT", &wrongB);
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

TEST(QoTime, TimeInfoFillsAndDumps) {
  ZoneScope zone(kBerlin);
  QoTimeInfo* info = qoFillTimeInfo(QoTime(kSeptember2012));
  // This compares addresses, not characters: equal names must yield the same interned pointer.
  EXPECT_EQ(info->monthName, QoSymbol("September").text()) << "names are interned";
  EXPECT_EQ(info->dayName, QoSymbol("Tuesday").text());
  QoCbuf dump;
  dump << *info;
  // The month counts from 1, the year day from 0 and the week day from Sunday as 0. For 4
  // September 2012, 244 days lie in the months before it and 3 in its own, giving 247.
  EXPECT_EQ(textOf(dump),
            "QoTimeInfo:\n"
            "   year:       2012\n"
            "   month:      9\n"
            "   day:        4\n"
            "   hour:       10\n"
            "   minute:     11\n"
            "   second:     12\n"
            "   dst:        false\n"
            "   year day:   247\n"
            "   week day:   2\n"
            "   month name: September\n"
            "   day name:   Tuesday\n");
  QoTimeInfo local;
  EXPECT_EQ(qoFillTimeInfo(QoTime(kSeptember2012), &local, false), &local);
  EXPECT_EQ(local.hour, 12u);
  EXPECT_EQ(local.dst, 1);
  qoFillTimeInfo(QoTime(kJanuary2013), &local, false);
  EXPECT_EQ(local.dst, 0);
  EXPECT_STREQ(local.monthName, "January");
}

// The one-time zone step runs in a fresh process, so these run as death tests that
// start the test program again.
TEST(QoTimeZone, TestZoneReplacesTzAndTzIsOtherwiseRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("TZ", kBerlin, 1);
  setenv("QUILLET_TEST_TZ", kKolkata, 1);
  // The child reports through its exit code, as its own checks would not reach the parent.
  // 10:11:12 GMT plus 5:30 is 15:41:12, while the Berlin zone in TZ would have given 12:11:12.
  EXPECT_EXIT(
      {
        bool kolkata = std::string(QoTime(kSeptember2012).toString(QO_TIME_ISO, false)) == "2012-09-04 15:41:12";
        std::exit(kolkata ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // Without the test zone, the second child starts with TZ alone and must find it removed.
  unsetenv("QUILLET_TEST_TZ");
  EXPECT_EXIT(
      {
        qoTimeZoneInit();
        std::exit(std::getenv("TZ") == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("TZ");
}
