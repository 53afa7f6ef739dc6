/*
 * Pins the exact text of the help screens: DescribeFlag's two columns flag by flag, then AppHelp,
 * CommandHelp and VersionLine as whole strings. SmallApp supplies the application that several of
 * the screen tests share. Flag and command lists are passed to the screen functions separately, so
 * a test decides which rows appear. A change in spacing, blank lines or section order therefore
 * fails here.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quenmar::cli {
namespace {

using namespace std::chrono_literals;

// A one-letter name gets one dash and a longer one gets two, so "sb" becomes "--sb". Flags other
// than booleans repeat the word "value" after each name. An empty text or list default adds no
// default note, while false and 0s are still shown.
TEST(DescribeFlagTest, NamesAndDefaultTexts) {
  const struct {
    Flag flag;
    const char* names;
    const char* usage;
  } cases[] = {
      {BoolFlag({"help", "h"}, "show help"), "--help, -h", "show help (default: false)"},
      {BoolFlag({"check-ping"}, "Check", true), "--check-ping", "Check (default: true)"},
      {BoolFlag({"start-background", "sb"}, "Run"), "--start-background, --sb", "Run (default: false)"},
      {StringFlag({"networkMode"}, "mode"), "--networkMode value", "mode"},
      {StringFlag({"m", "mode"}, "mode", "a \"b\"\n"), "-m value, --mode value", "mode (default: \"a \\\"b\\\"\\n\")"},
      {StringListFlag({"monitor", "m"}, "Packages"), "--monitor value, -m value", "Packages"},
      {StringListFlag({"probe", "p"}, "Enabled probes", {"network", "platformcpu"}), "--probe value, -p value",
       "Enabled probes (default: \"network\", \"platformcpu\")"},
      {IntFlag({"ping-interval"}, "Ping", 5), "--ping-interval value", "Ping (default: 5)"},
      {IntFlag({"n"}, "Neg", -12), "-n value", "Neg (default: -12)"},
      {DurationFlag({"timeout"}, "Timeout", 30min), "--timeout value", "Timeout (default: 30m0s)"},
      {DurationFlag({"interval", "i"}, "Interval", 200ms), "--interval value, -i value", "Interval (default: 200ms)"},
      {DurationFlag({"initialWait"}, "Wait"), "--initialWait value", "Wait (default: 0s)"},
      {DurationFlag({"x"}, "", 1s), "-x value", "(default: 1s)"},
      {StringFlag({"y"}, ""), "-y value", ""},
  };
  for (const auto& c : cases) {
    const OptionColumns columns = DescribeFlag(c.flag);
    EXPECT_EQ(columns.names, c.names);
    EXPECT_EQ(columns.usage, c.usage) << c.names;
  }
}

// The command names differ in width, 6 characters for "run, r" against 18 for the longest, and
// "silent" has no usage, so the screens show both padded and unpadded rows.
App SmallApp() {
  App app;
  app.name = "Tool";
  app.usage = "does things";
  app.version = "1.2";
  app.flags = {BoolFlag({"quiet", "q"}, "say less")};
  app.commands = {
      Command{.name = "run",
              .aliases = {"r"},
              .usage = "runs it",
              .flags = {DurationFlag({"wait", "w"}, "wait first", 1500ms), StringFlag({"x"}, "")}},
      Command{.name = "a-much-longer-name", .usage = "long"},
      Command{.name = "silent"},
  };
  return app;
}

TEST(HelpScreenTest, ApplicationScreen) {
  const App app = SmallApp();
  // AppHelp lists the flags it is handed, not app.flags, so the help row appears although SmallApp
  // does not declare it.
  const std::vector<Flag> flags = {app.flags[0], HelpFlag()};
  EXPECT_EQ(AppHelp(app, "tool", app.commands, flags), R"(NAME:
   Tool - does things

USAGE:
   tool [global options] command [command options] [arguments...]

VERSION:
   1.2

COMMANDS:
     run, r              runs it
     a-much-longer-name  long
     silent

GLOBAL OPTIONS:
   --quiet, -q  say less (default: false)
   --help, -h   show help (default: false)
)");
}

TEST(HelpScreenTest, SectionsWithoutContentAreLeftOut) {
  App app;
  app.name = "Bare";
  // Without flags and commands the usage line also shrinks to the program name and its arguments.
  EXPECT_EQ(AppHelp(app, "bare", {}, {}), R"(NAME:
   Bare

USAGE:
   bare [arguments...]
)");
}

TEST(HelpScreenTest, CommandScreen) {
  const App app = SmallApp();
  EXPECT_EQ(CommandHelp(app.commands[0], "tool", app.commands[0].flags), R"(NAME:
   tool run - runs it

USAGE:
   tool run [command options] [arguments...]

OPTIONS:
   --wait value, -w value  wait first (default: 1.5s)
   -x value
)");
  // A non-empty args_usage replaces the "[arguments...]" text, and an empty flag list removes
  // "[command options]".
  Command help{.name = "help", .usage = "Shows help", .args_usage = "[command]"};
  EXPECT_EQ(CommandHelp(help, "tool", {}), R"(NAME:
   tool help - Shows help

USAGE:
   tool help [command]
)");
}

TEST(HelpScreenTest, ColumnsCountCharactersNotBytes) {
  // "\xc2\xb5" is two bytes but one column.
  const std::vector<Flag> flags = {DurationFlag({"d\xc2\xb5"}, "micro"), BoolFlag({"abc"}, "abc")};
  // The first flag takes 10 columns but 11 bytes; counting bytes would pad "--abc" with 8 spaces
  // instead of the expected 7.
  const Command command{.name = "c"};
  EXPECT_EQ(CommandHelp(command, "t", flags),
            "NAME:\n   t c\n\nUSAGE:\n   t c [command options] [arguments...]\n\nOPTIONS:\n"
            "   --d\xc2\xb5 value  micro (default: 0s)\n"
            "   --abc       abc (default: false)\n");
}

TEST(HelpScreenTest, VersionLine) { EXPECT_EQ(VersionLine(SmallApp()), "Tool version 1.2\n"); }

}  // namespace
}  // namespace quenmar::cli
