/*
 * Pins down how the real command table parses, by running whole command lines through cli::Run.
 * The fixture replaces the five actions with recorders: each notes its command name, then hands
 * its context to the check given to RunWith. That check runs only if parsing succeeds, so tests
 * also assert the result or the recorded name. The last test uses the real actions instead.
 */
#include "main/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"

namespace quenmar::main {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Words = std::vector<std::string>;

// The real command table with actions that keep the context they got.
class AppTest : public ::testing::Test {
 protected:
  // The stored functions capture `this`, so app_ must not outlive the fixture or be copied out of
  // it.
  AppTest() {
    // Makes one recorder per command. The name is captured by value because `keep` returns before
    // the recorder runs.
    auto keep = [this](std::string name) {
      return [this, name](const cli::Context& context) {
        command_ = name;
        inspect_(context);
        return base::Ok();
      };
    };
    app_ =
        NewApp(Actions{keep("start"), keep("start-background"), keep("monitor"), keep("monitoring"), keep("watchdog")});
    app_.out = [this](std::string_view text) {
      out_ += text;
      return base::Ok();
    };
    app_.err = [this](std::string_view text) {
      err_ += text;
      return base::Ok();
    };
  }

  // Runs the words and, when an action is reached, `inspect` on its context.
  base::Result<int> RunWith(Words words, std::function<void(const cli::Context&)> inspect = {}) {
    // Calling an empty std::function throws, so runs without a check get one that does nothing.
    inspect_ = inspect ? std::move(inspect) : [](const cli::Context&) {};
    // Cleared so that, in a test with several runs, a refused command line cannot pass on the name
    // left by an earlier one.
    command_.reset();
    out_.clear();
    // The parser gets the program name as first word, just as main passes argv.
    words.insert(words.begin(), "quenmar");
    return cli::Run(app_, words);
  }

  cli::App app_;
  std::function<void(const cli::Context&)> inspect_;
  std::optional<std::string> command_;
  std::string out_;
  std::string err_;
};

const Words kDefaultProbes = {"network", "platformcpu", "platformmemory", "processcpu", "processmemory"};

// Covers each option left out: a string reads as empty, a duration without a default as zero, a
// list without one as empty.
TEST_F(AppTest, StartDefaults) {
  ASSERT_TRUE(RunWith({"start", "pkg/Runner"}, [](const cli::Context& c) {
    EXPECT_THAT(c.StringSlice("monitor"), IsEmpty());
    EXPECT_EQ(c.String("networkMode"), "");
    EXPECT_EQ(c.StringSlice("probe"), kDefaultProbes);
    EXPECT_EQ(c.StringSlice("p"), kDefaultProbes);
    EXPECT_EQ(c.Duration("timeout"), 30min);
    // Durations count nanoseconds: 30 * 60 * 1,000,000,000.
    EXPECT_EQ(c.Duration("timeout").count(), 1800000000000);
    EXPECT_EQ(c.Duration("initialWait"), 0s);
    // The application's option can be read from the command's context, under both names.
    EXPECT_FALSE(c.Bool("start-background"));
    EXPECT_FALSE(c.Bool("sb"));
    EXPECT_THAT(c.Args().Slice(), ElementsAre("pkg/Runner"));
  }));
  EXPECT_EQ(command_, "start");
}

// "dumpsys" stands alone in the list, so the default probes are dropped. "-e" follows the first
// plain word and is therefore not taken for an unknown option.
TEST_F(AppTest, StartProbeListAndInstrumentationParameters) {
  ASSERT_TRUE(RunWith({"start", "--probe", "dumpsys", "pkg/Runner", "-e", "class", "Foo"}, [](const cli::Context& c) {
    EXPECT_THAT(c.StringSlice("probe"), ElementsAre("dumpsys"));
    EXPECT_EQ(c.Args().First(), "pkg/Runner");
    EXPECT_THAT(c.Args().Tail(), ElementsAre("-e", "class", "Foo"));
  }));
  EXPECT_EQ(command_, "start");
}

// The timeout keeps its default because "--timeout 5m" belongs to the instrumentation here.
TEST_F(AppTest, StartOptionsAfterInstrumentationArePlain) {
  ASSERT_TRUE(RunWith({"start", "pkg/Runner", "--timeout", "5m"}, [](const cli::Context& c) {
    EXPECT_EQ(c.Duration("timeout"), 30min);
    EXPECT_THAT(c.Args().Slice(), ElementsAre("pkg/Runner", "--timeout", "5m"));
  }));
}

// Mixes the accepted spellings: value as the next word or after "=", one dash or two before a long
// name, and a list option repeated to collect its values in order.
TEST_F(AppTest, StartAllOptions) {
  ASSERT_TRUE(RunWith({"--sb", "start", "--monitor", "com.a", "--monitor=com.b", "--networkMode", "NONE", "-p",
                       "processcpu", "--timeout=1h", "-initialWait", "2s", "pkg/Runner"},
                      [](const cli::Context& c) {
                        EXPECT_THAT(c.StringSlice("monitor"), ElementsAre("com.a", "com.b"));
                        EXPECT_EQ(c.String("networkMode"), "NONE");
                        EXPECT_THAT(c.StringSlice("probe"), ElementsAre("processcpu"));
                        EXPECT_EQ(c.Duration("timeout"), 1h);
                        EXPECT_EQ(c.Duration("initialWait"), 2s);
                        EXPECT_TRUE(c.Bool("start-background"));
                        EXPECT_TRUE(c.Bool("sb"));
                      }));
}

TEST_F(AppTest, MonitorOptions) {
  ASSERT_TRUE(RunWith({"monitor"}, [](const cli::Context& c) {
    EXPECT_EQ(c.Duration("interval"), 200ms);
    // 200 ms in nanoseconds.
    EXPECT_EQ(c.Duration("i").count(), 200000000);
    EXPECT_EQ(c.StringSlice("probe"), kDefaultProbes);
    EXPECT_THAT(c.StringSlice("monitor"), IsEmpty());
    EXPECT_EQ(c.Duration("t"), 30min);
  }));
  // Values given by the short name are found under the long one too.
  ASSERT_TRUE(RunWith({"monitor", "-m", "a", "-m", "b", "-i", "50ms", "-t", "1s"}, [](const cli::Context& c) {
    EXPECT_THAT(c.StringSlice("monitor"), ElementsAre("a", "b"));
    EXPECT_THAT(c.StringSlice("m"), ElementsAre("a", "b"));
    EXPECT_EQ(c.Duration("interval"), 50ms);
    EXPECT_EQ(c.Duration("timeout"), 1s);
  }));
  EXPECT_EQ(command_, "monitor");

  // A list may be repeated under one name, but mixing its short and long names is an error, and no
  // action is reached.
  const auto two_forms = RunWith({"monitor", "-m", "a", "--monitor", "b"});
  ASSERT_FALSE(two_forms);
  EXPECT_EQ(two_forms.error().message(), "Cannot use two forms of the same flag: m monitor");
  EXPECT_FALSE(command_);
}

// This command has no short form for "monitor", yet a single dash before the long name works.
TEST_F(AppTest, MonitoringOptions) {
  ASSERT_TRUE(RunWith({"monitoring", "--monitor", "a", "-monitor", "b"},
                      [](const cli::Context& c) { EXPECT_THAT(c.StringSlice("monitor"), ElementsAre("a", "b")); }));
  EXPECT_EQ(command_, "monitoring");
}

// The defaults, then the two ways of writing a boolean, then integers with a base prefix.
TEST_F(AppTest, WatchdogOptions) {
  ASSERT_TRUE(RunWith({"watchdog"}, [](const cli::Context& c) {
    EXPECT_TRUE(c.Bool("check-ping"));
    EXPECT_EQ(c.Int("ping-interval"), 5);
    EXPECT_EQ(c.Int("ping-error-threshold"), 60);
    EXPECT_FALSE(c.Bool("background"));
  }));
  // A bare boolean takes no value: "false" is the first plain argument.
  ASSERT_TRUE(RunWith({"watchdog", "--check-ping", "false"}, [](const cli::Context& c) {
    EXPECT_TRUE(c.Bool("check-ping"));
    EXPECT_THAT(c.Args().Slice(), ElementsAre("false"));
  }));
  // Integers follow C prefixes: 0x10 is 16, and the leading zero makes 010 octal, which is 8.
  // "--background" is bare, so "a" stays a plain argument.
  ASSERT_TRUE(RunWith(
      {"watchdog", "--check-ping=false", "--ping-interval", "0x10", "--ping-error-threshold=010", "--background", "a"},
      [](const cli::Context& c) {
        EXPECT_FALSE(c.Bool("check-ping"));
        EXPECT_EQ(c.Int("ping-interval"), 16);
        EXPECT_EQ(c.Int("ping-error-threshold"), 8);
        EXPECT_TRUE(c.Bool("background"));
        EXPECT_THAT(c.Args().Slice(), ElementsAre("a"));
      }));
  EXPECT_EQ(command_, "watchdog");
}

// "--help" would otherwise print help in place of running the action, hence the check that nothing
// was printed.
TEST_F(AppTest, StartBackgroundTakesEveryWordAsIs) {
  ASSERT_TRUE(RunWith({"start-background", "--help", "--monitor", "com.a", "pkg/Runner"}, [](const cli::Context& c) {
    EXPECT_THAT(c.Args().Slice(), ElementsAre("--help", "--monitor", "com.a", "pkg/Runner"));
    // The command shares its name with the application's option but does not set it.
    EXPECT_FALSE(c.Bool("start-background"));
  }));
  EXPECT_EQ(command_, "start-background");
  EXPECT_THAT(out_, IsEmpty());
}

// The option belongs to the application, so the start command does not know it and fails before
// any action.
TEST_F(AppTest, RelaunchOptionOnlyBeforeCommandWord) {
  const auto status = RunWith({"start", "--start-background", "pkg/Runner"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "flag provided but not defined: -start-background");
  EXPECT_FALSE(command_);

  // Before the command word it is accepted for other commands as well, here by its short name with
  // one dash.
  ASSERT_TRUE(RunWith({"-sb", "watchdog"}, [](const cli::Context& c) { EXPECT_TRUE(c.Bool("start-background")); }));
  EXPECT_EQ(command_, "watchdog");
}

// The context keeps every word, including the program name and the options already parsed.
TEST_F(AppTest, CommandLineIsWhole) {
  ASSERT_TRUE(RunWith({"--start-background", "monitor", "-m", "x"}, [](const cli::Context& c) {
    EXPECT_THAT(c.CommandLine(), ElementsAre("quenmar", "--start-background", "monitor", "-m", "x"));
  }));
}

// Runs the real monitor action, which stops at the empty package list before it builds a
// collector. The failure comes back through the error-catching wrapper with its message intact,
// after the application's help was printed.
TEST(DefaultActionsTest, MonitorWithoutPackageShowsTheAppHelpAndFails) {
  cli::App app = NewApp(DefaultActions());
  std::string out;
  app.out = [&out](std::string_view text) {
    out += text;
    return base::Ok();
  };
  const auto status = cli::Run(app, {"quenmar", "monitor", "-p", "platformcpu"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "no package set for monitoring");
  EXPECT_THAT(out, ::testing::StartsWith("NAME:\n   Quenmar - Velmoran Quenmar\n"));
}

}  // namespace
}  // namespace quenmar::main
