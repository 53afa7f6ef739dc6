/*
 * Compares the tokens cut from short texts with expected lists, and the fault lines on standard
 * error with exact text. Tokens drains a Tokenizer into copies and also checks how the end of the
 * text behaves. The last test feeds a large text with a fault in every line and checks that all
 * faults are counted while few are written.
 */
#include "lib/probes/dumpsys/tokenizer.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenmar::lib::probes::dumpsys {
namespace {

std::vector<std::string> Tokens(std::string_view text) {
  Tokenizer tokenizer(text);
  std::vector<std::string> tokens;
  std::string_view token;
  while (tokenizer.Next(token)) tokens.emplace_back(token);
  EXPECT_TRUE(token.empty());
  EXPECT_FALSE(tokenizer.Next(token));  // the end stays the end
  return tokens;
}

// Quoted tokens keep their quotes and escapes as written. "0xg" splits into "0x" and "g" because a
// prefix needs no digit after it, and "11/25/3" holds no comment because each slash is followed by
// a digit.
TEST(TokenizerTest, CutsLikeACLikeLanguage) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V tokens;
  } cases[] = {
      {"Views: 123 ViewRootImpl: 1", V{"Views", ":", "123", "ViewRootImpl", ":", "1"}},
      {"  Views:\t\t123\r\nViewRootImpl :1", V{"Views", ":", "123", "ViewRootImpl", ":", "1"}},
      {"12K 1.5 .5 1e3 1e+3x 0x1F 0b101 0o17 017 1_000 12. 12easy",
       V{"12", "K", "1.5", ".5", "1e3", "1e+3", "x", "0x1F", "0b101", "0o17", "017", "1_000", "12.", "12e", "asy"}},
      {"0x1p-2 0xg", V{"0x1p-2", "0x", "g"}},
      {"_a1 a_b Pss(KB) .so mmap", V{"_a1", "a_b", "Pss", "(", "KB", ")", ".", "so", "mmap"}},
      {"-5 +3 [x] *y* 11/25/3", V{"-", "5", "+", "3", "[", "x", "]", "*", "y", "*", "11", "/", "25", "/", "3"}},
      {"\"a b\" 'c' `d\ne` x", V{"\"a b\"", "'c'", "`d\ne`", "x"}},
      {"\"a \\\" b\" \"\\x41\\101\\u0041\" z", V{"\"a \\\" b\"", "\"\\x41\\101\\u0041\"", "z"}},
      {"a // comment 1 2\nb /* c\nd */ e", V{"a", "b", "e"}},
      {"a / b", V{"a", "/", "b"}},
      {"caf\xc3\xa9 \xe2\x94\x80", V{"caf\xc3\xa9", "\xe2\x94\x80"}},
      {"", V{}},
      {" \n\t ", V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokens(c.text), c.tokens);
  }
}

TEST(TokenizerTest, ReportsUnclosedQuotesAndGoesOn) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
    const char* report;
  } cases[] = {
      {"a\n  user's notes.db\nViews: 3",
       {"a", "user", "'s notes.db\n", "Views", ":", "3"},
       "<input>:2:7: literal not terminated\n"},
      {"x \"open", {"x", "\"open"}, "<input>:1:3: literal not terminated\n"},
      {"\xc3\xa9 `raw\nstill", {"\xc3\xa9", "`raw\nstill"}, "<input>:1:3: literal not terminated\n"},
      {"a /* never closed\n3", {"a"}, "<input>:1:3: comment not terminated\n"},
      {"\"esc \\\n\" y",
       {"\"esc \\\n", "\" y"},
       "<input>:1:1: literal not terminated\n<input>:2:1: literal not terminated\n"},
      {"\xc3\xa9'\n'\n  \xc3\xa9'\n'\n'",
       {"\xc3\xa9", "'\n", "'\n", "\xc3\xa9", "'\n", "'\n", "'"},
       "<input>:1:2: literal not terminated\n<input>:2:1: literal not terminated\n"
       "<input>:3:4: literal not terminated\n<input>:4:1: too many errors\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStderr();
    const auto tokens = Tokens(c.text);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(reported, c.report);
  }
}

// A dumpsys report of 400 KB whose every line opens a quote (a database
// named "user's notes.db" in each): the scan stays linear and the faults
// are reported a few times, not once per line. Quadratic counting would
// not finish within the test's time limit.
TEST(TokenizerTest, ManyUnclosedQuotesCostLinearTimeAndFewReports) {
  const std::string line = "      4       20        24     0/0/0  user's notes.db\n";
  std::string text;
  while (text.size() < 400 * 1024) text += line;
  // The text consists of whole copies of the line, so the division is exact.
  const std::size_t lines = text.size() / line.size();
  ::testing::internal::CaptureStderr();
  Tokenizer tokenizer(text);
  std::string_view token;
  std::size_t tokens = 0;
  while (tokenizer.Next(token)) ++tokens;
  const std::string reported = ::testing::internal::GetCapturedStderr();
  // Faults counts on after the reports have stopped.
  EXPECT_EQ(tokenizer.Faults(), lines);
  // The ten tokens of a line are 4, 20, 24, the five of "0/0/0", user, and the unclosed literal
  // from the apostrophe through the line feed.
  EXPECT_EQ(tokens, lines * 10);
  EXPECT_EQ(reported,
            "<input>:1:43: literal not terminated\n<input>:2:43: literal not terminated\n"
            "<input>:3:43: literal not terminated\n<input>:4:43: too many errors\n");
}

}  // namespace
}  // namespace quenmar::lib::probes::dumpsys
