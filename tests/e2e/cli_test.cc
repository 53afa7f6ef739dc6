// The command line of the built agent: screens, usage errors and exit
// statuses as a user sees them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using ::testing::HasSubstr;
using testing::RunAgent;
using testing::RunResult;
using Words = std::vector<std::string>;

// Compared byte for byte with the output, so the column padding and the final line feed count. The
// text begins right after the opening parenthesis, which keeps a leading line feed out. The usage
// error tests also build their expected output from it.
constexpr std::string_view kAppHelp = R"(NAME:
   Quenmar - Velmoran Quenmar

USAGE:
   quenmar [global options] command [command options] [arguments...]

VERSION:
   dev#dev

COMMANDS:
     start             start the monitoring
     start-background  start the monitoring in background (same arguments as start)
     monitor           monitor a package (DEBUG)
     monitoring        Start quenmar in monitoring mode
     watchdog          start watch dog wifi
     help, h           Shows a list of commands or help for one command

GLOBAL OPTIONS:
   --start-background, --sb  Use this flag if you want to run the command in a detached process from the parent. The process will run in background (default: false)
   --help, -h                show help (default: false)
   --version, -v             print the version (default: false)
)";

// Command screens as the help command shows them; the command's own help
// option adds its line at the end.
struct CommandScreen {
  // Serves both as the word passed to the agent and as the key that Screen looks up.
  const char* command;
  // What "help <command>" prints, without the line for the help option.
  std::string_view screen;
  std::string_view help_line;  // empty: the screen never has one
};

// Each help line is padded to the option column of its own screen, so the lines cannot be shared:
// "monitoring" pads "--help, -h" to 17 characters, "watchdog" to 30. A changed longest option
// moves the column of the whole screen and of its help line.
const CommandScreen kCommandScreens[] = {
    {"start", R"(NAME:
   quenmar start - start the monitoring

USAGE:
   quenmar start [command options] [arguments...]

OPTIONS:
   --monitor value          The packages to monitor
   --networkMode value      networkMode of the test
   --probe value, -p value  Enabled probes (default: "network", "platformcpu", "platformmemory", "processcpu", "processmemory")
   --timeout value          Test timeout value (default: 30m0s)
   --initialWait value      Initial waiting time before running the tests (default: 0s)
)",
     "   --help, -h               show help (default: false)\n"},
    {"start-background", R"(NAME:
   quenmar start-background - start the monitoring in background (same arguments as start)

USAGE:
   quenmar start-background [arguments...]
)",
     ""},
    {"monitor", R"(NAME:
   quenmar monitor - monitor a package (DEBUG)

USAGE:
   quenmar monitor [command options] [arguments...]

OPTIONS:
   --interval value, -i value  Measure interval (default: 200ms)
   --probe value, -p value     Enabled probes (default: "network", "platformcpu", "platformmemory", "processcpu", "processmemory")
   --monitor value, -m value   Packages to monitor
   --networkMode value         networkMode of the test
   --timeout value, -t value   Timeout of the monitoring (default: 30m0s)
)",
     "   --help, -h                  show help (default: false)\n"},
    {"monitoring", R"(NAME:
   quenmar monitoring - Start quenmar in monitoring mode

USAGE:
   quenmar monitoring [command options] [arguments...]

OPTIONS:
   --monitor value  A package to monitor. Can be used many times.
)",
     "   --help, -h       show help (default: false)\n"},
    {"watchdog", R"(NAME:
   quenmar watchdog - start watch dog wifi

USAGE:
   quenmar watchdog [command options] [arguments...]

OPTIONS:
   --check-ping                  Check ping regularely (default: true)
   --ping-interval value         Ping check interval (default: 5)
   --ping-error-threshold value  Ping threshold before error (default: 60)
   --background                  start state watchdog in background (default: false)
)",
     "   --help, -h                    show help (default: false)\n"},
    {"help", R"(NAME:
   quenmar help - Shows a list of commands or help for one command

USAGE:
   quenmar help [command]
)",
     ""},
};

// Shown when the help command itself gets "--help" or a bad option. Its usage line gains "[command
// options]" and an options section follows, so it cannot be made from the table's "help" entry by
// adding a line at the end.
constexpr std::string_view kHelpCommandOwnHelp = R"(NAME:
   quenmar help - Shows a list of commands or help for one command

USAGE:
   quenmar help [command options] [command]

OPTIONS:
   --help, -h  show help (default: false)
)";

// Finds a screen by command word. An unknown word records a failure without ending the test and
// returns an empty string, so the caller's comparison still runs. For an entry with an empty help
// line, with_help_line changes nothing.
std::string Screen(std::string_view command, bool with_help_line) {
  for (const auto& s : kCommandScreens) {
    if (s.command == command) return std::string(s.screen) + (with_help_line ? std::string(s.help_line) : "");
  }
  ADD_FAILURE() << "no screen for " << command;
  return {};
}

// No words at all, the options and the help command with its alias must give the same screen. In
// the last two cases a global option comes first: help still wins over the relaunch option and
// over the command word that follows.
TEST(CliTest, ApplicationHelp) {
  for (const Words& words : {Words{}, Words{"--help"}, Words{"-h"}, Words{"help"}, Words{"h"},
                             Words{"--start-background", "help"}, Words{"--sb", "--help", "start"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const RunResult result = RunAgent(words);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kAppHelp);
    EXPECT_EQ(result.err, "");
  }
}

// Asks for each screen through the help command, then through the command's own option, where the
// output is longer by exactly the help line.
TEST(CliTest, CommandHelpBothWays) {
  for (const auto& s : kCommandScreens) {
    SCOPED_TRACE(s.command);
    const RunResult asked = RunAgent({"help", s.command});
    EXPECT_EQ(asked.exit_code, 0);
    EXPECT_EQ(asked.out, s.screen);
    EXPECT_EQ(asked.err, "");
    // Skips "start-background", which takes "--help" as a plain argument, and "help", whose own
    // screen is compared after the loop.
    if (s.help_line.empty()) continue;
    for (const char* option : {"--help", "-h"}) {
      const RunResult own = RunAgent({s.command, option});
      EXPECT_EQ(own.exit_code, 0);
      EXPECT_EQ(own.out, Screen(s.command, true));
    }
  }
  // The alias must lead to the same screen as the full word, again without the help line.
  const RunResult alias = RunAgent({"h", "monitor"});
  EXPECT_EQ(alias.out, Screen("monitor", false));
  const RunResult help_help = RunAgent({"help", "--help"});
  EXPECT_EQ(help_help.exit_code, 0);
  EXPECT_EQ(help_help.out, kHelpCommandOwnHelp);
}

// The version option wins over a command after it: with "-v watchdog" the output is the version
// line alone, with no trace of the watchdog.
TEST(CliTest, Version) {
  for (const Words& words : {Words{"--version"}, Words{"-v"}, Words{"-v", "watchdog"}}) {
    const RunResult result = RunAgent(words);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Quenmar version dev#dev\n");
    EXPECT_EQ(result.err, "");
  }
}

// An unknown word ends with status 3 and writes to standard error, whereas usage errors end with 1
// and write to standard output. "Start" is refused because command words are case-sensitive, and
// the "x" after it is not reported. A lone "-" counts as a word, not as an option.
TEST(CliTest, NoHelpTopicOnlyOnStandardError) {
  for (const auto& [words, word] : {std::pair{Words{"stat"}, "stat"}, std::pair{Words{"help", "stat"}, "stat"},
                                    std::pair{Words{"--sb", "Start", "x"}, "Start"}, std::pair{Words{"-"}, "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const RunResult result = RunAgent(words);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No help topic for '" + std::string(word) + "'\n");
  }
}

// A usage error after the command word: the message, the command's screen
// with its help line, then the fatal line.
struct UsageCase {
  Words words;
  const char* command;  // nullptr: before the command word
  // The bare message, without prefix or line feed, because the expected output holds it twice: in
  // the first line and in the fatal line.
  const char* error;
};

TEST(CliTest, UsageErrors) {
  // An undefined option is reported with one dash however it was typed, so "--nothing" becomes
  // "-nothing", while a syntax error quotes the word unchanged. The timeout needs a unit, so "30"
  // fails to parse; the ping interval is a plain integer, so "5s" fails. The value of twenty nines
  // exceeds 64 bits and is reported as out of range, not as a parse error.
  const UsageCase cases[] = {
      {{"--nothing", "start"}, nullptr, "flag provided but not defined: -nothing"},
      {{"-v=maybe"}, nullptr, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---sb", "start"}, nullptr, "bad flag syntax: ---sb"},
      {{"start", "--nothing", "pkg/Runner"}, "start", "flag provided but not defined: -nothing"},
      {{"start", "--start-background", "pkg/Runner"}, "start", "flag provided but not defined: -start-background"},
      {{"start", "-v"}, "start", "flag provided but not defined: -v"},
      {{"start", "--timeout", "30"}, "start", "invalid value \"30\" for flag -timeout: parse error"},
      {{"start", "--timeout"}, "start", "flag needs an argument: -timeout"},
      {{"monitor", "-i"}, "monitor", "flag needs an argument: -i"},
      {{"watchdog", "--check-ping=no"}, "watchdog", "invalid boolean value \"no\" for -check-ping: parse error"},
      {{"watchdog", "--ping-interval", "5s"}, "watchdog", "invalid value \"5s\" for flag -ping-interval: parse error"},
      {{"watchdog", "--ping-interval=99999999999999999999"},
       "watchdog",
       "invalid value \"99999999999999999999\" for flag -ping-interval: value out of range"},
      {{"monitoring", "--=x"}, "monitoring", "bad flag syntax: --=x"},
      {{"help", "-x"}, "help", "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const RunResult result = RunAgent(c.words);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    std::string expected;
    // The prefix differs by place: a full stop after "Usage" for an error before the command word,
    // a colon for one after it. The null test must also come first, since the other branch makes
    // strings from the pointer.
    if (c.command == nullptr) {
      expected = "Incorrect Usage. " + std::string(c.error) + "\n\n" + std::string(kAppHelp);
    } else {
      // The string_view makes this a comparison of text; two plain pointers would be compared by
      // address.
      const std::string screen =
          c.command == std::string_view("help") ? std::string(kHelpCommandOwnHelp) : Screen(c.command, true);
      expected = "Incorrect Usage: " + std::string(c.error) + "\n\n" + screen;
    }
    expected += "Fatal: " + std::string(c.error) + "\n";
    EXPECT_EQ(result.out, expected);
  }
}

TEST(CliTest, TwoFormsOfOneOption) {
  const RunResult global = RunAgent({"--sb", "--start-background", "start", "pkg/Runner"});
  EXPECT_EQ(global.exit_code, 1);
  // The message names both forms without dashes. Here the screen follows it directly, while for a
  // command's own option below an empty line stands between them.
  EXPECT_EQ(global.out, "Cannot use two forms of the same flag: sb start-background\n" + std::string(kAppHelp) +
                            "Fatal: Cannot use two forms of the same flag: sb start-background\n");

  const RunResult own = RunAgent({"monitor", "-m", "a", "--monitor", "b"});
  EXPECT_EQ(own.exit_code, 1);
  EXPECT_EQ(own.out, "Cannot use two forms of the same flag: m monitor\n\n" + Screen("monitor", true) +
                         "Fatal: Cannot use two forms of the same flag: m monitor\n");
}

TEST(CliTest, StartBackgroundTakesHelpAsPlainArgument) {
  // No screen here: "--help" goes to the action, which relaunches
  // "start --help"; the start command's help lands in the relaunch's log.
  const std::string log = util::PrefixPath("probe.log");
  // The whole output is compared, including the quoted command line of the relaunch, so the help
  // screen appearing here as well would fail the test.
  const RunResult result = RunAgent({"start-background", "--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "The action is launched\nstart-background\nExecuting command: " + testing::AgentBinary() +
                            " 'start' '--help'\nend (background process started)\n");
  // The relaunched process runs in the background and may write after RunAgent has returned, so
  // the log is waited for instead of read once. The screen includes the help line, because the
  // start command receives "--help" itself.
  EXPECT_TRUE(testing::WaitForFile(log, Screen("start", true)));
}

TEST(CliTest, RelaunchOptionWithHelpRelaunchesNothing) {
  const std::string log = util::PrefixPath("probe.log");
  // Earlier runs may have left a log, so the test compares its state before and after instead of
  // expecting it to be absent.
  struct stat before {};
  const bool existed = ::stat(log.c_str(), &before) == 0;
  const RunResult result = RunAgent({"--start-background", "help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, kAppHelp);
  struct stat after {};
  const bool exists = ::stat(log.c_str(), &after) == 0;
  EXPECT_EQ(exists, existed);
  // Times can be compared only if both stat calls succeeded. Nanoseconds are checked too, as a
  // rewrite within the same second would leave tv_sec unchanged.
  if (existed && exists) {
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

TEST(CliTest, WatchdogActionRunsInThisProcess) {
  // A stop file that is already there ends the watchdog at its first look.
  const std::string stop = util::PrefixPath("stop.txt");
  // Must exist before the agent starts: RunAgent returns only after the watchdog has ended, and
  // nothing else here would stop it.
  testing::WriteFileOrDie(stop, "");
  const RunResult result = RunAgent({"watchdog", "--check-ping=false"});
  EXPECT_EQ(result.exit_code, 0);
  // The watchdog's own lines stand in this output, which shows that it ran in the foreground and
  // not in a relaunch that writes to the log.
  EXPECT_EQ(result.out, "The action is launched\nWatchdog mode launch\nstate switch mode watching to stopped\n");
  EXPECT_EQ(result.err, "");
  // The watchdog removes the file when it stops. One left behind would end the next watchdog in
  // this work directory at its first look.
  EXPECT_FALSE(testing::FileExists(stop));
}

}  // namespace
}  // namespace quenmar
