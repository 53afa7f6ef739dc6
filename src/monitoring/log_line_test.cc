/*
 * Table-driven checks of the log layout, from single values through times to whole lines. Each
 * case feeds fixed input to an append function and compares the exact text. The times are calendar
 * values filled in by hand, so neither the clock nor the machine's time zone affects a result.
 */
#include "monitoring/log_line.h"

#include <string>

#include <gtest/gtest.h>

namespace quenmar::monitoring {
namespace {

std::string Value(std::string_view value) {
  std::string out;
  AppendLogValue(out, value);
  return out;
}

TEST(LogValueTest, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"info", "info"},
      {"monitoring_1622556239123", "monitoring_1622556239123"},
      {"a-b.c_d/e@f^g+h", "a-b.c_d/e@f^g+h"},
      {"Monitoring mode launch", R"("Monitoring mode launch")"},
      {"a:b", R"("a:b")"},
      {"a=b", R"("a=b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"step 1\n", R"("step 1\n")"},
      {"a\tb", R"("a\tb")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {std::string_view("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff", R"("\xff")"},
      {"caf\xc3", R"("caf\xc3")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.in), c.out) << ::testing::PrintToString(std::string(c.in));
}

// Takes the year and month as people write them and shifts them to tm's base, so 2021 and 6 become
// 121 and 5. Weekday and day of year stay zero, as the formatter does not read them.
std::tm Moment(int year, int month, int day, int hour, int minute, int second, long offset) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_gmtoff = offset;
  return t;
}

// 19800 seconds are 330 minutes, hence +05:30; 561 seconds are 9 minutes with 21 seconds dropped.
// Second 60 must come out as given, without carrying into the next minute.
TEST(LogTimeTest, Rfc3339AtWholeSeconds) {
  const struct {
    std::tm in;
    const char* out;
  } cases[] = {
      {Moment(2021, 6, 1, 14, 3, 59, 0), "2021-06-01T14:03:59Z"},
      {Moment(2021, 6, 1, 16, 3, 59, 7200), "2021-06-01T16:03:59+02:00"},
      {Moment(2021, 6, 1, 19, 33, 59, 19800), "2021-06-01T19:33:59+05:30"},
      {Moment(2021, 1, 9, 1, 2, 3, -12600), "2021-01-09T01:02:03-03:30"},
      {Moment(1999, 12, 31, 23, 59, 60, -43200), "1999-12-31T23:59:60-12:00"},
      {Moment(2026, 3, 5, 0, 0, 0, 45900), "2026-03-05T00:00:00+12:45"},
      // Offset seconds are dropped, as in the common RFC 3339 writers.
      {Moment(1900, 1, 1, 0, 0, 0, 561), "1900-01-01T00:00:00+00:09"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendLogTime(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(LogLineTest, Layout) {
  const std::tm t = Moment(2021, 6, 1, 14, 3, 59, 0);
  const struct {
    Level level;
    std::string_view message;
    const char* out;
  } cases[] = {
      {Level::kInfo, "Monitoring mode launch",
       "time=\"2021-06-01T14:03:59Z\" level=info msg=\"Monitoring mode launch\"\n"},
      {Level::kError, "Could not open: x", "time=\"2021-06-01T14:03:59Z\" level=error msg=\"Could not open: x\"\n"},
      {Level::kInfo, "plain_1", "time=\"2021-06-01T14:03:59Z\" level=info msg=plain_1\n"},
      {Level::kInfo, "", "time=\"2021-06-01T14:03:59Z\" level=info\n"},
      {Level::kError, "", "time=\"2021-06-01T14:03:59Z\" level=error\n"},
      {Level::kInfo, "step \"a\"\n", "time=\"2021-06-01T14:03:59Z\" level=info msg=\"step \\\"a\\\"\\n\"\n"},
  };
  for (const auto& c : cases) {
    // Existing text shows that the line is appended and the string is not cleared.
    std::string out = "kept:";
    AppendLogLine(out, t, c.level, c.message);
    EXPECT_EQ(out, "kept:" + std::string(c.out));
  }
}

}  // namespace
}  // namespace quenmar::monitoring
