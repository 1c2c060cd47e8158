/*
 * Formats and parses the simulator's time texts with the std::chrono calendar types. It covers ISO
 * 8601 UTC with milliseconds, HTTP answer dates, RFC 2822 dates of signed requests, and local
 * yyyymmdd days. The parsers move a position through the text with ReadDigits and SkipBlanks,
 * rejecting any field of the wrong width or character. They then check ranges, and the calendar
 * day with IsRealDay, before building a time point.
 */
#include "tools/gbusiness-sim/time_text.h"

#include <cstdio>
#include <ctime>

namespace qvpa::gbsim {

namespace {

// Reads exactly count decimal digits starting at pos. It returns false if the text is too short or
// a character is not a digit, in which case value may hold a partial number.
bool ReadDigits(std::string_view text, size_t pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool IsRealDay(int year, int month, int day) {
  using namespace std::chrono;
  // ok() checks that the month is 1 to 12 and that the day exists in that month of that year, so
  // 2023-02-29 fails and 2024-02-29 passes.
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Skips blanks; false when none was there.
bool SkipBlanks(std::string_view text, size_t& pos) {
  const size_t start = pos;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos > start;
}

}  // namespace

std::string FormatHttpDate(TimePoint t) {
  using namespace std::chrono;
  // Truncates to whole seconds, so 15:10:24.900 is written as 15:10:24; c_encoding below counts
  // from 0 for Sunday, matching kDayNames.
  const auto s = floor<seconds>(t);
  const auto day = floor<days>(s);
  const year_month_day ymd{day};
  const hh_mm_ss hms{s - day};
  const unsigned weekday = std::chrono::weekday{day}.c_encoding();
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDayNames[weekday],
                static_cast<unsigned>(ymd.day()), kMonthNames[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buffer;
}

std::optional<TimePoint> ParseSignedDate(std::string_view text) {
  size_t pos = 0;
  SkipBlanks(text, pos);
  // An optional day name and comma.
  if (pos + 4 <= text.size() && text[pos + 3] == ',') {
    bool known = false;
    for (const char* name : kDayNames) known = known || text.substr(pos, 3) == name;
    if (!known) return std::nullopt;
    pos += 4;
    SkipBlanks(text, pos);
  }
  int day = 0;
  // The day is two digits or, failing that, one, so both "08 Mar" and "8 Mar" read as day 8.
  if (!ReadDigits(text, pos, 2, day)) {
    if (!ReadDigits(text, pos, 1, day)) return std::nullopt;
    pos += 1;
  } else {
    pos += 2;
  }
  if (!SkipBlanks(text, pos) || pos + 3 > text.size()) return std::nullopt;
  int month = 0;
  // Month names are matched exactly and case-sensitively, so "Mrz" or "mar" leaves month at 0.
  for (int m = 0; m < 12; ++m) {
    if (text.substr(pos, 3) == kMonthNames[m]) month = m + 1;
  }
  if (month == 0) return std::nullopt;
  pos += 3;
  int year = 0, hour = 0, minute = 0, second = 0;
  if (!SkipBlanks(text, pos) || !ReadDigits(text, pos, 4, year)) return std::nullopt;
  pos += 4;
  // The time must be exactly hh:mm:ss; each size check makes sure the colon position exists before
  // it is read.
  if (!SkipBlanks(text, pos) || !ReadDigits(text, pos, 2, hour) || pos + 2 >= text.size() ||
      text[pos + 2] != ':' || !ReadDigits(text, pos + 3, 2, minute) || pos + 5 >= text.size() ||
      text[pos + 5] != ':' || !ReadDigits(text, pos + 6, 2, second)) {
    return std::nullopt;
  }
  pos += 8;
  // Second 60 is accepted and counts as the next minute's 00; the day is checked against the
  // calendar only at this point.
  if (hour > 23 || minute > 59 || second > 60 || !IsRealDay(year, month, day)) return std::nullopt;
  if (!SkipBlanks(text, pos)) return std::nullopt;
  const std::string_view zone = text.substr(pos);
  int offset_minutes = 0;
  // The zone is the whole rest of the text, so a trailing blank or any other zone name, such as
  // CET, rejects the date.
  if (zone == "GMT" || zone == "UT" || zone == "UTC") {
    offset_minutes = 0;
  } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    int hh = 0, mm = 0;
    if (!ReadDigits(zone, 1, 2, hh) || !ReadDigits(zone, 3, 2, mm) || mm > 59) return std::nullopt;
    // The offset is subtracted below. "16:10:24 +0100" gives 60 minutes and 15:10:24 UTC;
    // "10:40:24 -0430" gives -270 and again 15:10:24 UTC.
    offset_minutes = (hh * 60 + mm) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const sys_days date{year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}}};
  return TimePoint(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset_minutes);
}

std::string FormatUtcMillis(TimePoint t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buffer;
}

std::optional<TimePoint> ParseUtcMillis(std::string_view text) {
  int year, month, day, hour, minute, second, millis = 0;
  // The fixed separator positions are checked first; after that only length 20 (no fraction) or
  // length 24 (three fraction digits) passes.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.back() != 'Z')
    return std::nullopt;
  if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day) ||
      !ReadDigits(text, 11, 2, hour) || !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second))
    return std::nullopt;
  if (text.size() == 24) {
    if (text[19] != '.' || !ReadDigits(text, 20, 3, millis)) return std::nullopt;
  } else if (text.size() != 20) {
    return std::nullopt;
  }
  // Unlike ParseSignedDate, this parser rejects second 60.
  if (!IsRealDay(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  using namespace std::chrono;
  const sys_days date = std::chrono::year{year} / month / day;
  return TimePoint{date + hours{hour} + minutes{minute} + seconds{second} + milliseconds{millis}};
}

std::string LocalDayText(TimePoint t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // Uses the process's local time zone, so the same instant can give different days on machines in
  // different zones.
  localtime_r(&seconds, &local);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return buffer;
}

bool IsValidDayText(std::string_view text) {
  int year, month, day;
  if (text.size() != 8 || !ReadDigits(text, 0, 4, year) || !ReadDigits(text, 4, 2, month) ||
      !ReadDigits(text, 6, 2, day))
    return false;
  return month >= 1 && month <= 12 && IsRealDay(year, month, day);
}

int64_t UnixMillis(TimePoint t) {
  // duration_cast truncates; for 2020-07-01T09:18:17.166Z the result is 1593595097166.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace qvpa::gbsim
