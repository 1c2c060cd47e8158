/*
 * Checks the time texts through round trips and fixed expectations. Each parser gets valid texts,
 * whose meaning is compared with a known instant. It also gets malformed or impossible texts, each
 * of which must yield nullopt.
 */
#include "tools/gbusiness-sim/time_text.h"

#include <gtest/gtest.h>

namespace qvpa::gbsim {
namespace {

TEST(TimeText, WritesAndReadsUtcWithMilliseconds) {
  const auto t = ParseUtcMillis("2020-07-01T09:18:17.166Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatUtcMillis(*t), "2020-07-01T09:18:17.166Z");
  // 1593595097166 milliseconds since 1970 is the instant that the text above names.
  EXPECT_EQ(UnixMillis(*t), 1593595097166);
  EXPECT_EQ(FormatUtcMillis(*ParseUtcMillis("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59.000Z");
  // Each bad text breaks one rule: a blank in place of T, two fraction digits, 29 February in a
  // non-leap year, month 13, hour 24, a missing Z, and the empty text.
  for (const char* bad : {"2020-07-01 09:18:17Z", "2020-07-01T09:18:17.16Z", "2023-02-29T00:00:00Z",
                          "2020-13-01T00:00:00Z", "2020-07-01T24:00:00Z", "2020-07-01T09:18:17.166", ""}) {
    EXPECT_FALSE(ParseUtcMillis(bad)) << bad;
  }
}

TEST(TimeText, DayTextsMustNameRealDays) {
  for (const char* good : {"20240229", "20240110", "19991231"}) EXPECT_TRUE(IsValidDayText(good)) << good;
  for (const char* bad : {"20230229", "2024011", "202401100", "2024-01-1", "20241301", "20240100", "abcdefgh", ""})
    EXPECT_FALSE(IsValidDayText(bad)) << bad;
}

TEST(TimeText, HttpDatesOfAnswersAndOfSignedRequests) {
  const TimePoint t = *ParseUtcMillis("2019-03-18T15:10:24.900Z");
  EXPECT_EQ(FormatHttpDate(t), "Mon, 18 Mar 2019 15:10:24 GMT");
  EXPECT_EQ(FormatHttpDate(*ParseUtcMillis("2024-02-29T00:00:00Z")), "Thu, 29 Feb 2024 00:00:00 GMT");

  // Whole seconds, unlike t, so each case can state its meaning as an exact offset in seconds.
  const TimePoint whole = *ParseUtcMillis("2019-03-18T15:10:24Z");
  struct Case {
    const char* text;
    int64_t seconds_from_whole;  // what the text means, against 2019-03-18T15:10:24Z
  };
  const Case good[] = {
      {"Mon, 18 Mar 2019 15:10:24 +0000", 0},
      {"Mon, 18 Mar 2019 15:10:24 GMT", 0},
      {"18 Mar 2019 15:10:24 UT", 0},
      {"Mon, 18 Mar 2019 16:10:24 +0100", 0},   // the same instant, written in Central Europe
      {"Mon, 18 Mar 2019 10:40:24 -0430", 0},
      {"Mon, 18 Mar 2019 15:10:24 +0100", -3600},  // local time labelled with the wrong zone
      {"Mon,  8 Mar 2019 15:10:24 +0000", -10 * 86400},
  };
  for (const Case& c : good) {
    const auto parsed = ParseSignedDate(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*parsed - whole).count(), c.seconds_from_whole)
        << c.text;
  }
  for (const char* bad : {"", "Mon, 18 Mar 2019 15:10:24", "Mon, 18 Mrz 2019 15:10:24 +0000",
                          "Xyz, 18 Mar 2019 15:10:24 +0000", "Mon, 29 Feb 2019 15:10:24 +0000",
                          "Mon, 18 Mar 2019 24:10:24 +0000", "Mon, 18 Mar 2019 15:10:24 +01",
                          "Mon, 18 Mar 2019 15:10:24 CET", "2019-03-18T15:10:24Z"}) {
    EXPECT_FALSE(ParseSignedDate(bad)) << bad;
  }
}

}  // namespace
}  // namespace qvpa::gbsim
