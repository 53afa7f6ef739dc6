/*
 * Compares Quote with the expected output for plain text, named and numeric escapes, and valid,
 * unprintable and malformed UTF-8.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace quenmar::base {
namespace {

TEST(QuoteTest, EscapesLikeTheUsualQuotedForm) {
  const struct {
    // A string_view can carry an explicit length, which keeps the NUL byte in one of the inputs; a
    // plain C string would end before it.
    std::string_view in;
    const char* out;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string_view("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {std::string_view("nul\0", 4), "\"nul\\x00\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xc3", "\"\\xc3\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quenmar::base
