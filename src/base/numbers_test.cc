/*
 * Checks integer parsing at its edges: prefixes, signs, underscores, and the last value that fits
 * beside the first that does not. The message-producing parsers are tested by table and by exact
 * failure text, the fast decimal parsers by their yes or no and the value they store.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

namespace quenmar::base {
namespace {

// `value` is compared only when `ok` is true; the failing rows carry a 0 as filler.
struct IntCase {
  const char* text;
  int base;
  int bits;
  bool ok;
  std::int64_t value;
};

TEST(ParseIntTest, FollowsPrefixSignAndRangeRules) {
  // Base 0 reads "017" as octal, 1 * 8 + 7 = 15, and so refuses "08". "1_000" is accepted in base
  // 0 and refused in base 10.
  const IntCase cases[] = {
      {"42", 10, 64, true, 42},
      {"-42", 10, 64, true, -42},
      {"+7", 10, 64, true, 7},
      {"0x1f", 0, 64, true, 31},
      {"0X1F", 0, 64, true, 31},
      {"0o17", 0, 64, true, 15},
      {"017", 0, 64, true, 15},
      {"0b101", 0, 64, true, 5},
      {"0", 0, 64, true, 0},
      {"1_000", 0, 64, true, 1000},
      {"1_000", 10, 64, false, 0},
      {"_1", 0, 64, false, 0},
      {"1__0", 0, 64, false, 0},
      {"08", 0, 64, false, 0},
      {"0x", 0, 64, false, 0},
      {"", 10, 64, false, 0},
      {"-", 10, 64, false, 0},
      {"1.5", 10, 64, false, 0},
      {" 1", 10, 64, false, 0},
      {"9223372036854775807", 10, 64, true, INT64_MAX},
      {"-9223372036854775808", 10, 64, true, INT64_MIN},
      {"9223372036854775808", 10, 64, false, 0},
      {"2147483647", 10, 32, true, 2147483647},
      {"2147483648", 10, 32, false, 0},
  };
  for (const auto& c : cases) {
    auto parsed = ParseInt(c.text, c.base, c.bits);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    // Reading the value needs a successful parse; an unexpected success has already been reported
    // above.
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.value) << c.text;
    }
  }
}

TEST(ParseIntTest, FailureTextsNameKindInputAndReason) {
  EXPECT_EQ(Atoi("1.5").error().message(), "integer \"1.5\": invalid syntax");
  EXPECT_EQ(Atoi("").error().message(), "integer \"\": invalid syntax");
  EXPECT_EQ(ParseInt("99999999999999999999").error().message(), "integer \"99999999999999999999\": value out of range");
  EXPECT_EQ(ParseUint("-1").error().message(), "unsigned integer \"-1\": invalid syntax");
  EXPECT_EQ(ParseUint("18446744073709551616").error().message(),
            "unsigned integer \"18446744073709551616\": value out of range");
}

TEST(ParseDecimalTest, FastPathAcceptsOnlyPlainDecimals) {
  std::uint64_t u = 0;
  EXPECT_TRUE(ParseDecimalUnsigned("18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  // One above UINT64_MAX, so only the last digit pushes it over.
  EXPECT_FALSE(ParseDecimalUnsigned("18446744073709551616", u));
  EXPECT_FALSE(ParseDecimalUnsigned("", u));
  EXPECT_FALSE(ParseDecimalUnsigned("+1", u));
  EXPECT_FALSE(ParseDecimalUnsigned("12\n", u));
  std::int64_t s = 0;
  // The magnitude 2^63 fits only with the minus sign, as the refusal of the same digits below
  // shows.
  EXPECT_TRUE(ParseDecimal("-9223372036854775808", s));
  EXPECT_EQ(s, INT64_MIN);
  EXPECT_FALSE(ParseDecimal("9223372036854775808", s));
  EXPECT_FALSE(ParseDecimal("-", s));
}

}  // namespace
}  // namespace quenmar::base
