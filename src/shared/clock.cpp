/*
 * Splits a Unix time into whole days and the second within the day, turns the days into a calendar
 * date by integer arithmetic, and prints both as UTC text; the current time takes the same path.
 */
#include "shared/clock.hpp"

#include <cstdio>
#include <ctime>

namespace mirovan {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t days) {
  // Day zero moves to 0000-03-01, so a leap day comes last in its counted year.
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to keep doe within 0 to
  // 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March: day 0 gives doy 306 and mp 10, January, hence the year added below.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Rounds down, so -1 second is day -1 at second 86399, not day 0 with a negative second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
  // Carries whole seconds over, so the fraction fits nine digits: 1,500,000,000 adds one second
  // and leaves ".500".
  seconds += nanoseconds / 1'000'000'000u;
  nanoseconds %= 1'000'000'000u;
  const std::int64_t days = floor_div(seconds, 86400);
  const auto second_of_day = static_cast<unsigned>(seconds - days * 86400);
  const CivilDate date = civil_from_days(days);

  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(date.year),
                        date.month, date.day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  std::string out(buffer, static_cast<std::size_t>(n));
  // The fewest digits that hold the fraction exactly, so no fraction ends in a needless zero group.
  if (nanoseconds != 0) {
    if (nanoseconds % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03u", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06u", nanoseconds / 1'000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09u", nanoseconds);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return format_rfc3339(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

}  // namespace mirovan
