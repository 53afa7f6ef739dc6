/*
 * Checks FormatDuration and ParseDuration against tables of nanosecond counts and texts, then
 * feeds the output of the first into the second.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace quenmar::base {
namespace {

using std::chrono::nanoseconds;

struct FormatCase {
  std::int64_t ns;
  const char* text;
};

// The rows sit on both sides of each change of unit, such as 999ns and 1µs. From one minute on,
// the smaller units stay even when zero ("30m0s"). INT64_MIN has a magnitude of 2^63, which no
// signed 64-bit value holds, so it exercises the unsigned negation.
TEST(FormatDurationTest, MatchesTextForm) {
  const FormatCase cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\xc2\xb5s"},
      {1'500, "1.5\xc2\xb5s"},
      {1'000'000, "1ms"},
      {1'500'000, "1.5ms"},
      {200'000'000, "200ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {3'000'000'000, "3s"},
      {61'000'000'000, "1m1s"},
      {1'800'000'000'000, "30m0s"},
      {90'250'000'000, "1m30.25s"},
      {7'200'000'000'000, "2h0m0s"},
      {3'725'500'000'000, "1h2m5.5s"},
      {1'000'000'001, "1.000000001s"},
      {-1'500'000, "-1.5ms"},
      {-90'250'000'000, "-1m30.25s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

struct ParseCase {
  const char* text;
  std::int64_t ns;
};

// Both code points for the micro sign are accepted, a unit may repeat ("1h1h" adds up to two
// hours), and digits on one side of the point are enough (".5s", "5.s").
TEST(ParseDurationTest, AcceptsUnitsSignsAndFractions) {
  const ParseCase cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"5ns", 5},
      {"1us", 1'000},
      {"1\xc2\xb5s", 1'000},
      {"1\xce\xbcs", 1'000},
      {"200ms", 200'000'000},
      {"30m", 1'800'000'000'000},
      {"1h2m3.5s", 3'723'500'000'000},
      {"1.5h", 5'400'000'000'000},
      {".5s", 500'000'000},
      {"5.s", 5'000'000'000},
      {"-1.5ms", -1'500'000},
      {"+3s", 3'000'000'000},
      {"1h1h", 7'200'000'000'000},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto parsed = ParseDuration(c.text);
    // Stops the test here on a failed parse, because the next line reads the value.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->count(), c.ns) << c.text;
  }
}

// A unit runs up to the next digit or point, so "1sm" fails on the unit "sm", and "1.2.3s" has no
// unit after 1.2. "3000000h" is over the limit of 2562047 whole hours.
TEST(ParseDurationTest, RefusesMalformedText) {
  const char* cases[] = {
      "",         "30",   "1",   "-", "+", "s", ".s", "1x", "1sm", "1.2.3s", "1 s", "s1", "9223372036854775808ns",
      "3000000h", "1e3s", "--1s"};
  for (const char* text : cases) {
    EXPECT_FALSE(ParseDuration(text).has_value()) << text;
  }
  EXPECT_EQ(ParseDuration("30").error().message(), "missing unit in duration \"30\"");
  EXPECT_EQ(ParseDuration("1x").error().message(), "unknown unit \"x\" in duration \"1x\"");
}

// The values have exact text forms: 1234 becomes "1.234µs", read back as 1000 plus 234.
TEST(DurationTest, TextFormRoundTrips) {
  for (std::int64_t ns : {std::int64_t{1}, std::int64_t{1'234}, std::int64_t{90'250'000'000},
                          std::int64_t{-7'200'000'000'001}, INT64_MAX}) {
    auto parsed = ParseDuration(FormatDuration(nanoseconds(ns)));
    ASSERT_TRUE(parsed.has_value()) << ns;
    EXPECT_EQ(parsed->count(), ns);
  }
}

}  // namespace
}  // namespace quenmar::base
