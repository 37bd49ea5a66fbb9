/*
 * Checks that a count of seconds and nanoseconds since 1970 becomes UTC text with a fixed offset
 * and the shortest fraction of 0, 3, 6 or 9 digits, and that comparing such texts as plain strings
 * orders them by time.
 */
#include "shared/clock.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

constexpr std::int64_t k2026_03_01_09_05_07 = 1772355907;

TEST(FormatRfc3339, WritesTheFewestFractionDigitsAndAnExplicitOffset) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    std::string text;
  };
  const Case cases[] = {
      {k2026_03_01_09_05_07, 0, "2026-03-01T09:05:07+00:00"},
      {k2026_03_01_09_05_07, 120'000'000, "2026-03-01T09:05:07.120+00:00"},
      {k2026_03_01_09_05_07, 123'456'000, "2026-03-01T09:05:07.123456+00:00"},
      {k2026_03_01_09_05_07, 1, "2026-03-01T09:05:07.000000001+00:00"},
      {k2026_03_01_09_05_07, 1'000, "2026-03-01T09:05:07.000001+00:00"},
      {k2026_03_01_09_05_07, 999'999'999, "2026-03-01T09:05:07.999999999+00:00"},
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {951782400, 0, "2000-02-29T00:00:00+00:00"},
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    const std::string text = format_rfc3339(c.seconds, c.nanos);
    EXPECT_EQ(text, c.text);
    // The date, time and offset take 19 + 6 = 25 characters; a fraction adds its point and 3, 6 or
    // 9 digits, so 29, 32 or 35.
    EXPECT_TRUE(text.size() == 25 || text.size() == 29 || text.size() == 32 || text.size() == 35) << text;
  }
}

TEST(FormatRfc3339, TextOrderIsTimeOrder) {
  const std::string whole = format_rfc3339(k2026_03_01_09_05_07, 0);
  const std::string nano = format_rfc3339(k2026_03_01_09_05_07, 1);
  const std::string milli = format_rfc3339(k2026_03_01_09_05_07, 1'000'000);
  const std::string next = format_rfc3339(k2026_03_01_09_05_07 + 1, 0);
  // The texts first differ right after the seconds, where '+' (0x2B) meets '.' (0x2E). An offset
  // written as "Z" (0x5A) would sort the whole second after its own fractions.
  EXPECT_LT(whole, nano);
  EXPECT_LT(nano, milli);
  EXPECT_LT(milli, next);
}

TEST(NowRfc3339, IsUtcWithOffsetNeverZ) {
  const std::string now = now_rfc3339();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_TRUE(now.size() == 25 || now.size() == 29 || now.size() == 32 || now.size() == 35) << now;
  EXPECT_GE(now, std::string("2024-"));
}

}  // namespace
}  // namespace mirovan
