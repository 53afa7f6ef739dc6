/*
 * Checks how FlagSet splits words, converts values and words its errors. Most tests walk a table
 * of cases, build a new set with Sample for each, parse the words and read the result through Get.
 * The fresh set matters because values, names seen and started lists stay in a set after parsing.
 * Failure texts are compared in full, so a change of wording in the parser or in the number and
 * quoting helpers shows up here.
 */
#include "cli/flag_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quenmar::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Words = std::vector<std::string>;

// One option of every kind, two of them with an alias.
FlagSet Sample() {
  // The tests below depend on these names and defaults. "on" starts as true so that a written
  // false can be seen to take effect, and the list starts filled so that its replacement can be
  // seen.
  return FlagSet({
      BoolFlag({"check"}, "a switch"),
      BoolFlag({"on"}, "on by default", true),
      StringFlag({"mode"}, "a text"),
      StringListFlag({"probe", "p"}, "a list", {"one", "two"}),
      IntFlag({"count"}, "a number", 5),
      DurationFlag({"timeout", "t"}, "a duration", 30min),
  });
}

// Reads a value and checks its kind on the way, so T must be the exact alternative: std::int64_t
// for "count", not int.
template <typename T>
T Get(const FlagSet& set, std::string_view name) {
  const FlagValue* value = set.Value(name);
  EXPECT_NE(value, nullptr) << name;
  // The EXPECT above only records the failure and goes on, so this return keeps the null pointer
  // from being dereferenced.
  if (value == nullptr) return T();
  EXPECT_TRUE(std::holds_alternative<T>(*value)) << name;
  return std::holds_alternative<T>(*value) ? std::get<T>(*value) : T();
}

TEST(FlagSetTest, DefaultsWhenNothingIsGiven) {
  FlagSet set = Sample();
  // Even an empty word list is parsed first, which shows that Parse itself leaves the defaults
  // alone.
  ASSERT_TRUE(set.Parse(Words{}));
  EXPECT_FALSE(Get<bool>(set, "check"));
  EXPECT_TRUE(Get<bool>(set, "on"));
  EXPECT_EQ(Get<std::string>(set, "mode"), "");
  EXPECT_THAT(Get<Words>(set, "probe"), ElementsAre("one", "two"));
  EXPECT_EQ(Get<std::int64_t>(set, "count"), 5);
  EXPECT_EQ(Get<base::Duration>(set, "timeout"), 30min);
  EXPECT_THAT(set.Rest(), IsEmpty());
  // An unknown name gives null, which differs from a known option holding an empty value such as
  // "mode".
  EXPECT_EQ(set.Value("nothing"), nullptr);
}

// How words split into options and plain words.
struct SyntaxCase {
  Words words;
  std::string mode;  // value of --mode afterwards
  bool check;        // value of --check afterwards
  Words rest;
};

TEST(FlagSetTest, OptionSyntax) {
  // Each row lists the words, then the expected "mode", "check" and remaining words. In {"-check",
  // "x", "--mode", "y"} the plain word "x" ends the options, so "--mode" stays in the rest and
  // "mode" keeps its empty default.
  const SyntaxCase cases[] = {
      {{"--mode", "x"}, "x", false, {}},
      {{"-mode", "x"}, "x", false, {}},
      {{"--mode=x"}, "x", false, {}},
      {{"-mode=x"}, "x", false, {}},
      {{"--mode="}, "", false, {}},
      {{"--mode=a=b"}, "a=b", false, {}},
      // The value of a text option is the next word, even one with a dash.
      {{"--mode", "-check"}, "-check", false, {}},
      {{"--mode", "--"}, "--", false, {}},
      {{"--mode", "a", "--mode", "b"}, "b", false, {}},
      // A bare boolean takes no value: the next word is plain.
      {{"--check", "false"}, "", true, {"false"}},
      {{"-check", "x", "--mode", "y"}, "", true, {"x", "--mode", "y"}},
      // Parsing stops at the first plain word ...
      {{"pkg/Runner", "--check"}, "", false, {"pkg/Runner", "--check"}},
      {{"--check", "pkg/Runner", "-e", "class", "Foo"}, "", true, {"pkg/Runner", "-e", "class", "Foo"}},
      // ... a lone dash is plain ...
      {{"-", "--check"}, "", false, {"-", "--check"}},
      // ... and "--" ends the options and is dropped, only the first one.
      {{"--check", "--", "--mode", "x"}, "", true, {"--mode", "x"}},
      {{"--", "--", "x"}, "", false, {"--", "x"}},
      {{"", "--check"}, "", false, {"", "--check"}},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since the checks in this loop share the same lines.
    SCOPED_TRACE(::testing::PrintToString(c.words));
    FlagSet set = Sample();
    ASSERT_TRUE(set.Parse(c.words));
    EXPECT_EQ(Get<std::string>(set, "mode"), c.mode);
    EXPECT_EQ(Get<bool>(set, "check"), c.check);
    EXPECT_EQ(set.Rest(), c.rest);
  }
}

TEST(FlagSetTest, BooleanValuesOnlyWithEquals) {
  // The option defaults to true, so the rows expecting false prove that the text after the equals
  // sign was used. The last row shows that a single dash works as well.
  const struct {
    const char* word;
    bool value;
  } cases[] = {
      {"--on=1", true},      {"--on=t", true},      {"--on=T", true},  {"--on=TRUE", true},  {"--on=true", true},
      {"--on=True", true},   {"--on=0", false},     {"--on=f", false}, {"--on=F", false},    {"--on=FALSE", false},
      {"--on=false", false}, {"--on=False", false}, {"--on", true},    {"-on=false", false},
  };
  for (const auto& c : cases) {
    FlagSet set = Sample();
    ASSERT_TRUE(set.Parse(Words{c.word})) << c.word;
    EXPECT_EQ(Get<bool>(set, "on"), c.value) << c.word;
  }
}

// Words to parse and the exact message expected, shared by the tests for malformed options and for
// two forms of one option.
struct ErrorCase {
  Words words;
  std::string error;
};

TEST(FlagSetTest, MalformedOptions) {
  // The number 9223372036854775808 is one above the largest 64-bit value and -0x8000000000000001
  // one below the smallest, so both report the range and not the syntax. "30" fails as a duration
  // because it has no unit. In the last row the quotes around q are ordinary text for "mode"; the
  // failure comes from "count", whose control byte is shown as an escape.
  const ErrorCase cases[] = {
      {{"--nothing"}, "flag provided but not defined: -nothing"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"--check", "--nothing", "plain"}, "flag provided but not defined: -nothing"},
      {{"--mode"}, "flag needs an argument: -mode"},
      {{"-t"}, "flag needs an argument: -t"},
      {{"--timeout", "30"}, "invalid value \"30\" for flag -timeout: parse error"},
      {{"-t=5x"}, "invalid value \"5x\" for flag -t: parse error"},
      {{"--timeout="}, "invalid value \"\" for flag -timeout: parse error"},
      {{"--count", "five"}, "invalid value \"five\" for flag -count: parse error"},
      {{"--count", "1.5"}, "invalid value \"1.5\" for flag -count: parse error"},
      {{"--count=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -count: value out of range"},
      {{"--count=-0x8000000000000001"}, "invalid value \"-0x8000000000000001\" for flag -count: value out of range"},
      {{"--check=yes"}, "invalid boolean value \"yes\" for -check: parse error"},
      {{"-on="}, "invalid boolean value \"\" for -on: parse error"},
      {{"---check"}, "bad flag syntax: ---check"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--mode", "\"q\"", "--count", "\x01"}, "invalid value \"\\x01\" for flag -count: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    FlagSet set = Sample();
    const base::Status parsed = set.Parse(c.words);
    // Stops the test here on an unexpected success, because error() may be called only on a failed
    // status.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(FlagSetTest, IntegersTakeBasePrefixes) {
  // The prefixed rows work out as 16 + 15 = 31 for "0x1f", 8 + 7 = 15 for "0o17" and "017", and 4
  // + 1 = 5 for "0b101". The two long numbers are the limits of the type, and an underscore
  // between digits is skipped.
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"10", 10},
      {"-7", -7},
      {"0x1f", 31},
      {"0X1F", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"1_000", 1000},
  };
  for (const auto& c : cases) {
    FlagSet set = Sample();
    // The number is a word of its own here, so "-7" also shows that a value with a dash is not
    // read as an option.
    ASSERT_TRUE(set.Parse(Words{"--count", c.text})) << c.text;
    EXPECT_EQ(Get<std::int64_t>(set, "count"), c.value) << c.text;
  }
}

TEST(FlagSetTest, DurationValues) {
  // A bare "0" needs no unit. The bytes c2 b5 are the micro sign in UTF-8, so that row equals
  // "10us". The sign covers the whole value: "-1.5s" is -1500ms.
  const struct {
    const char* text;
    base::Duration value;
  } cases[] = {
      {"5m", 5min},   {"200ms", 200ms},      {"0", 0s},    {"1h2m3.5s", 1h + 2min + 3500ms}, {"-1.5s", -1500ms},
      {"10us", 10us}, {"10\xc2\xb5s", 10us}, {"3ns", 3ns},
  };
  for (const auto& c : cases) {
    FlagSet set = Sample();
    ASSERT_TRUE(set.Parse(Words{"-t", c.text})) << c.text;
    EXPECT_EQ(Get<base::Duration>(set, "timeout"), c.value) << c.text;
  }
}

TEST(FlagSetTest, ListFirstOccurrenceReplacesDefault) {
  FlagSet one = Sample();
  // Sample has no option "e", yet this parses: "pkg/Runner" ends the options, so "-e" is never
  // looked up.
  ASSERT_TRUE(one.Parse(Words{"--probe", "dumpsys", "pkg/Runner", "-e", "class", "Foo"}));
  EXPECT_THAT(Get<Words>(one, "probe"), ElementsAre("dumpsys"));
  EXPECT_THAT(one.Rest(), ElementsAre("pkg/Runner", "-e", "class", "Foo"));

  // In order, no splitting at commas, empty values kept.
  FlagSet many = Sample();
  // "-p=" carries an empty value, which is not a missing one, so the "-p" after it still counts as
  // an option.
  ASSERT_TRUE(many.Parse(Words{"-p", "a,b", "-p=", "-p", "two", "-p", "a,b"}));
  EXPECT_THAT(Get<Words>(many, "probe"), ElementsAre("a,b", "", "two", "a,b"));
  // Repeating one name is allowed; only different names of the same option clash.
  EXPECT_TRUE(many.CheckTwoForms());
}

TEST(FlagSetTest, ParsingTwiceFromDefaultsIsIndependent) {
  // Each set starts from the declared defaults, not from an earlier parse.
  FlagSet first = Sample();
  ASSERT_TRUE(first.Parse(Words{"-p", "x"}));
  FlagSet second = Sample();
  ASSERT_TRUE(second.Parse(Words{}));
  // The "x" given to the first set must not reach the defaults of the second.
  EXPECT_THAT(Get<Words>(second, "probe"), ElementsAre("one", "two"));
}

TEST(FlagSetTest, AliasValueSeenUnderBothNames) {
  FlagSet set = Sample();
  ASSERT_TRUE(set.Parse(Words{"-t", "5s", "-p", "x"}));
  // Values are found by any name of the option, while Seen below answers only for the name as
  // written.
  EXPECT_EQ(Get<base::Duration>(set, "timeout"), 5s);
  EXPECT_EQ(Get<base::Duration>(set, "t"), 5s);
  EXPECT_THAT(Get<Words>(set, "probe"), ElementsAre("x"));
  EXPECT_TRUE(set.Seen("t"));
  EXPECT_FALSE(set.Seen("timeout"));
  // Comparing the pointers shows that both names lead to the same Flag entry, not to two equal
  // ones.
  EXPECT_EQ(set.Find("p"), set.Find("probe"));
  EXPECT_TRUE(set.CheckTwoForms());
}

TEST(FlagSetTest, TwoFormsOfOneOption) {
  // The first two rows write the names in opposite order and expect the same text, as the check
  // follows the declared order. "--t=1s" shows that the number of dashes plays no part.
  const ErrorCase cases[] = {
      {{"-p", "a", "--probe", "b"}, "Cannot use two forms of the same flag: p probe"},
      {{"--probe", "a", "-p", "b"}, "Cannot use two forms of the same flag: p probe"},
      {{"--t=1s", "--timeout=2s"}, "Cannot use two forms of the same flag: t timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    FlagSet set = Sample();
    // Parse accepts both forms; the clash is reported only by the separate check that follows.
    ASSERT_TRUE(set.Parse(c.words));
    const base::Status two_forms = set.CheckTwoForms();
    ASSERT_FALSE(two_forms);
    EXPECT_EQ(two_forms.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quenmar::cli
