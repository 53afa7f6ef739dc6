/*
 * Drives cli::Run end to end with a small application and checks the returned status, the captured
 * output and what the chosen action saw. RunTest owns the application and both capture buffers;
 * RunWith adds a program path and runs, and a recording action stores its view of the context in
 * seen_. The buffers grow and seen_ keeps its value across runs within one test, so the loops
 * clear out_ before each run.
 */
#include "cli/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quenmar::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Words = std::vector<std::string>;

// What an action saw of its context.
struct Seen {
  std::string command;
  Words args;
  Words command_line;
  bool quiet = false;
  std::string name;
  Words list;
  base::Duration wait{};
  std::int64_t count = 0;
};

// A small application whose actions record their context, with the output
// streams captured.
class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    app_.name = "Tool";
    app_.usage = "does things";
    app_.version = "1.2";
    // The "named" command has an option called "name" as well, so tests can check which of the two
    // a lookup finds.
    app_.flags = {BoolFlag({"quiet", "q"}, "say less"), StringFlag({"name"}, "global name", "g")};
    app_.commands = {
        Command{.name = "run",
                .aliases = {"r"},
                .usage = "runs it",
                .flags = {DurationFlag({"wait", "w"}, "wait first", 1500ms),
                          StringListFlag({"item"}, "items", {"d1", "d2"}), IntFlag({"count"}, "how many", 3)},
                .action = Recorder("run")},
        Command{
            .name = "raw", .usage = "takes words as they are", .skip_flag_parsing = true, .action = Recorder("raw")},
        Command{.name = "named", .flags = {StringFlag({"name"}, "own name", "own")}, .action = Recorder("named")},
        Command{.name = "fail",
                .action = [](const Context&) -> base::Status { return base::Fail("it broke: 100% {}"); }},
        Command{.name = "helpful", .action = [](const Context& context) { return context.ShowAppHelp(); }},
    };
    app_.out = [this](std::string_view text) {
      out_ += text;
      return base::Ok();
    };
    app_.err = [this](std::string_view text) {
      err_ += text;
      return base::Ok();
    };
  }

  // Asks for the same option names whichever command runs. "quiet" and "name" are global and the
  // others belong to "run", so under "raw" those others come back as zero values. The "w" lookup
  // goes through the short alias of "wait".
  Action Recorder(std::string command) {
    return [this, command](const Context& context) {
      Seen seen;
      seen.command = command;
      seen.args = context.Args().Slice();
      seen.command_line = context.CommandLine();
      seen.quiet = context.Bool("quiet");
      seen.name = context.String("name");
      seen.list = context.StringSlice("item");
      seen.wait = context.Duration("w");
      seen.count = context.Int("count");
      seen_ = seen;
      return base::Ok();
    };
  }

  base::Result<int> RunWith(Words words) {
    words.insert(words.begin(), "/usr/local/bin/tool");
    return cli::Run(app_, words);
  }

  App app_;
  std::string out_;
  std::string err_;
  // Empty until a recording action runs, which is how tests show that a screen or an error ended
  // the run first.
  std::optional<Seen> seen_;
};

// The help command and the last two options are not in app_: Run adds them. The option texts start
// two columns after the longest entry, "--version, -v" with 13 characters.
constexpr std::string_view kAppHelp = R"(NAME:
   Tool - does things

USAGE:
   tool [global options] command [command options] [arguments...]

VERSION:
   1.2

COMMANDS:
     run, r   runs it
     raw      takes words as they are
     named
     fail
     helpful
     help, h  Shows a list of commands or help for one command

GLOBAL OPTIONS:
   --quiet, -q    say less (default: false)
   --name value   global name (default: "g")
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
)";

constexpr std::string_view kRunHelp = R"(NAME:
   tool run - runs it

USAGE:
   tool run [command options] [arguments...]

OPTIONS:
   --wait value, -w value  wait first (default: 1.5s)
   --item value            items (default: "d1", "d2")
   --count value           how many (default: 3)
)";

// Padded to the 22 characters of "--wait value, -w value" plus two, so it can be appended to
// kRunHelp without shifting the other rows.
constexpr std::string_view kRunHelpOption = "   --help, -h              show help (default: false)\n";

TEST_F(RunTest, ApplicationHelpWithoutCommandOrAskedFor) {
  // The case "-q --help run" shows that help wins over a command word, "--help --version" that it
  // wins over version, and "-- help" that the word after the terminator is still taken as the
  // command.
  for (const Words& words : {Words{}, Words{"--help"}, Words{"-h"}, Words{"-q", "--help", "run"}, Words{"help"},
                             Words{"h"}, Words{"--help", "--version"}, Words{"--", "help"}}) {
    out_.clear();
    const auto status = RunWith(words);
    ASSERT_TRUE(status) << ::testing::PrintToString(words);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(out_, kAppHelp) << ::testing::PrintToString(words);
    EXPECT_FALSE(seen_);
  }
  EXPECT_THAT(err_, IsEmpty());
}

TEST_F(RunTest, Version) {
  for (const Words& words : {Words{"--version"}, Words{"-v"}, Words{"-v", "run"}, Words{"--version=true"}}) {
    out_.clear();
    const auto status = RunWith(words);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(out_, "Tool version 1.2\n");
    EXPECT_FALSE(seen_);
  }
}

TEST_F(RunTest, HelpNameIsLastPathElement) {
  // The trailing slash in "/x/y/" is dropped before the last element is taken. The "fail" command
  // declares no flags, so its usage line has no "[command options]".
  for (const auto& [path, name] :
       {std::pair{"tool", "tool"}, std::pair{"./bin/tool2", "tool2"}, std::pair{"/x/y/", "y"}}) {
    out_.clear();
    ASSERT_TRUE(cli::Run(app_, Words{path, "help", "fail"}));
    EXPECT_THAT(out_, HasSubstr(std::string("USAGE:\n   ") + name + " fail [arguments...]\n"));
  }
}

TEST_F(RunTest, CommandHelpBothWays) {
  // From the command's own option: with the help option's line.
  for (const Words& words :
       {Words{"run", "--help"}, Words{"r", "-h"}, Words{"run", "-w", "1s", "-h"}, Words{"-q", "run", "-h", "x"}}) {
    out_.clear();
    const auto status = RunWith(words);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(out_, std::string(kRunHelp) + std::string(kRunHelpOption)) << ::testing::PrintToString(words);
    EXPECT_FALSE(seen_);
  }
  // From the help command: without it.
  for (const Words& words : {Words{"help", "run"}, Words{"h", "r"}, Words{"help", "run", "more"}}) {
    out_.clear();
    const auto status = RunWith(words);
    ASSERT_TRUE(status);
    EXPECT_EQ(out_, kRunHelp);
  }
}

TEST_F(RunTest, HelpCommandOwnHelp) {
  ASSERT_TRUE(RunWith({"help", "help"}));
  EXPECT_EQ(out_, R"(NAME:
   tool help - Shows a list of commands or help for one command

USAGE:
   tool help [command]
)");
  out_.clear();
  // Here the help command parses its own words, so the added help flag brings the options section
  // and "[command options]". The run above used the declared flags, of which there are none.
  ASSERT_TRUE(RunWith({"h", "--help"}));
  EXPECT_EQ(out_, R"(NAME:
   tool help - Shows a list of commands or help for one command

USAGE:
   tool help [command options] [command]

OPTIONS:
   --help, -h  show help (default: false)
)");
}

TEST_F(RunTest, UnknownTopicEndsWithStatusThree) {
  // "RUN" shows that names are matched by case, and the "--wait" after it is not reported because
  // global parsing has stopped at that word. "-" is a plain word, "--" turns "--wait" into one,
  // and an empty word still counts as a command word.
  for (const auto& [words, word] :
       {std::pair{Words{"nothing"}, "nothing"}, std::pair{Words{"-q", "RUN", "--wait", "1s"}, "RUN"},
        std::pair{Words{"help", "nothing", "run"}, "nothing"}, std::pair{Words{"h", "-"}, "-"},
        std::pair{Words{"--", "--wait"}, "--wait"}, std::pair{Words{""}, ""}}) {
    out_.clear();
    err_.clear();
    const auto status = RunWith(words);
    ASSERT_TRUE(status) << ::testing::PrintToString(words);
    EXPECT_EQ(*status, kNoHelpTopicStatus);
    EXPECT_EQ(err_, "No help topic for '" + std::string(word) + "'\n");
    EXPECT_THAT(out_, IsEmpty());
  }
  EXPECT_FALSE(seen_);
}

TEST_F(RunTest, UsageErrorBeforeCommandWord) {
  // "wait" belongs to "run", so the global flag set does not know it. The message writes the name
  // with one dash, though two were typed.
  const auto status = RunWith({"--wait", "1s", "run"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "flag provided but not defined: -wait");
  EXPECT_EQ(out_, "Incorrect Usage. flag provided but not defined: -wait\n\n" + std::string(kAppHelp));
  EXPECT_FALSE(seen_);
}

TEST_F(RunTest, UsageErrorAfterCommandWord) {
  // The global options "quiet" and "v" are refused once the command word has passed. "30" lacks a
  // time unit, and 0x8000000000000000 is 2^63, one more than a signed 64-bit integer can hold.
  const struct {
    Words words;
    const char* error;
  } cases[] = {
      {{"run", "--quiet"}, "flag provided but not defined: -quiet"},
      {{"run", "-v"}, "flag provided but not defined: -v"},
      {{"run", "--wait"}, "flag needs an argument: -wait"},
      {{"run", "--wait", "30"}, "invalid value \"30\" for flag -wait: parse error"},
      {{"run", "--count", "0x8000000000000000"},
       "invalid value \"0x8000000000000000\" for flag -count: value out of range"},
      {{"run", "--help=maybe"}, "invalid boolean value \"maybe\" for -help: parse error"},
      {{"run", "-=1"}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    out_.clear();
    const auto status = RunWith(c.words);
    ASSERT_FALSE(status) << c.error;
    EXPECT_EQ(status.error().message(), c.error);
    // A colon follows "Incorrect Usage" here, where the global error has a period.
    EXPECT_EQ(out_, "Incorrect Usage: " + std::string(c.error) + "\n\n" + std::string(kRunHelp) +
                        std::string(kRunHelpOption));
  }
  EXPECT_FALSE(seen_);
}

TEST_F(RunTest, TwoFormsOfOneOption) {
  auto global = RunWith({"-q", "--quiet", "run"});
  ASSERT_FALSE(global);
  EXPECT_EQ(global.error().message(), "Cannot use two forms of the same flag: q quiet");
  EXPECT_EQ(out_, "Cannot use two forms of the same flag: q quiet\n" + std::string(kAppHelp));

  out_.clear();
  // The names appear as "w wait" although "--wait" was typed first, so the message does not follow
  // the order on the command line.
  auto own = RunWith({"run", "--wait", "1s", "-w", "2s", "x"});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message(), "Cannot use two forms of the same flag: w wait");
  EXPECT_EQ(out_,
            "Cannot use two forms of the same flag: w wait\n\n" + std::string(kRunHelp) + std::string(kRunHelpOption));
  EXPECT_FALSE(seen_);
}

TEST_F(RunTest, ActionSeesOptionsAndPlainArguments) {
  // Covers a value given as the next word and one given after an equals sign. The given items
  // replace the defaults d1 and d2 instead of adding to them, and option parsing ends at
  // "pkg/Runner".
  const auto status = RunWith({"-q", "r", "--item", "a", "-w=2s", "--item", "b", "pkg/Runner", "--count", "9"});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->command, "run");
  EXPECT_TRUE(seen_->quiet);
  EXPECT_EQ(seen_->name, "g");  // global default
  EXPECT_THAT(seen_->list, ElementsAre("a", "b"));
  EXPECT_EQ(seen_->wait, 2s);
  EXPECT_EQ(seen_->count, 3);  // after the first plain word: not an option
  EXPECT_THAT(seen_->args, ElementsAre("pkg/Runner", "--count", "9"));
  EXPECT_THAT(seen_->command_line, ElementsAre("/usr/local/bin/tool", "-q", "r", "--item", "a", "-w=2s", "--item", "b",
                                               "pkg/Runner", "--count", "9"));
  EXPECT_THAT(out_, IsEmpty());
}

TEST_F(RunTest, DefaultsWhenNothingGiven) {
  ASSERT_TRUE(RunWith({"run"}));
  ASSERT_TRUE(seen_);
  EXPECT_FALSE(seen_->quiet);
  EXPECT_THAT(seen_->list, ElementsAre("d1", "d2"));
  EXPECT_EQ(seen_->wait, 1500ms);
  EXPECT_EQ(seen_->count, 3);
  EXPECT_THAT(seen_->args, IsEmpty());
}

TEST_F(RunTest, CommandOptionComesBeforeGlobalOfSameName) {
  // The command's default "own" beats the global value "G" that was typed, since the command's own
  // flag set knows the name.
  ASSERT_TRUE(RunWith({"--name", "G", "named"}));
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->name, "own");
  ASSERT_TRUE(RunWith({"--name", "G", "named", "--name", "N"}));
  EXPECT_EQ(seen_->name, "N");
  // "run" has no option called "name", so the lookup falls back to the global one.
  ASSERT_TRUE(RunWith({"--name", "G", "run"}));
  EXPECT_EQ(seen_->name, "G");
}

TEST_F(RunTest, UnknownNamesAndOtherKindsGiveZeroValues) {
  Seen seen;
  // Replacing an action works up to the call, because Run copies the command list when it starts.
  app_.commands[0].action = [&](const Context& context) {
    EXPECT_FALSE(context.Bool("nothing"));
    EXPECT_EQ(context.String("wait"), "");  // a duration, not a text
    EXPECT_EQ(context.Int("item"), 0);
    EXPECT_THAT(context.StringSlice("name"), IsEmpty());
    EXPECT_EQ(context.Duration("count"), 0s);
    return base::Ok();
  };
  ASSERT_TRUE(RunWith({"run"}));
}

TEST_F(RunTest, SkippedParsingKeepsEveryWord) {
  // The global "--quiet" is still parsed; after "raw" the words reach the action as they are,
  // including "--help" and "--".
  const auto status = RunWith({"--quiet", "raw", "--help", "-x", "--", "--wait", "1s"});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->command, "raw");
  EXPECT_THAT(seen_->args, ElementsAre("--help", "-x", "--", "--wait", "1s"));
  EXPECT_TRUE(seen_->quiet);
  EXPECT_THAT(out_, IsEmpty());

  // Its help screen shows no options.
  out_.clear();
  ASSERT_TRUE(RunWith({"help", "raw"}));
  EXPECT_EQ(out_, R"(NAME:
   tool raw - takes words as they are

USAGE:
   tool raw [arguments...]
)");
}

TEST_F(RunTest, ActionFailureIsReturned) {
  const auto status = RunWith({"fail", "x"});
  ASSERT_FALSE(status);
  // The percent sign and braces must come through unchanged, so the message must not be used as a
  // format string on the way.
  EXPECT_EQ(status.error().message(), "it broke: 100% {}");
  // An action's failure is not a usage error, so no help screen is printed.
  EXPECT_THAT(out_, IsEmpty());
}

TEST_F(RunTest, ActionCanShowApplicationHelp) {
  ASSERT_TRUE(RunWith({"helpful"}));
  EXPECT_EQ(out_, kAppHelp);

  // ShowAppHelp returns the writer's status to the action, so a failed write becomes the failure
  // of the run; the screens Run shows itself ignore that status.
  app_.out = [](std::string_view) -> base::Status { return base::Fail("write /dev/stdout: broken pipe"); };
  const auto status = RunWith({"helpful"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace quenmar::cli
