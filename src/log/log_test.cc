/*
 * Checks the console log from outside, by running a helper program and comparing its output, exit
 * status and files. A separate process is needed because the debug switch is read once per process
 * and a fatal line ends it. RunHelper starts each run with its own DEBUG setting.
 */
#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/run.h"
#include "testing/temp_dir.h"

namespace quenmar::log {
namespace {

using quenmar::testing::RunResult;

// Puts the helper's path in front of the words. No value for `debug` means DEBUG is absent, which
// differs from an empty string. The limit turns a hang into a failed test.
RunResult RunHelper(std::vector<std::string> args, std::optional<std::string> debug = std::nullopt) {
  args.insert(args.begin(), LOG_TEST_HELPER);
  quenmar::testing::RunOptions options;
  options.env["DEBUG"] = debug;
  options.limit = std::chrono::seconds(30);
  return quenmar::testing::Run(args, options);
}

// The second line holds format marks passed as data, so a second round of formatting would change
// it.
constexpr const char* kPlainLines =
    "androidVersion: 30\n"
    "100% done {} %d %s {0}\n"
    "last\n";

constexpr const char* kDebugLines =
    "androidVersion: 30\n"
    "debug line 1\n"
    "100% done {} %d %s {0}\n"
    "debug: 100% done {} %d %s {0}\n"
    "last\n";

TEST(ConsoleLogTest, DebugSwitchIsPresenceOfVariable) {
  // "0" and "false" still switch debug lines on, and so does an empty value.
  const struct {
    std::optional<std::string> debug;
    const char* out;
  } cases[] = {
      {std::nullopt, kPlainLines}, {"", kDebugLines}, {"0", kDebugLines}, {"false", kDebugLines}, {"1", kDebugLines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug ? "DEBUG=" + *c.debug : "DEBUG unset");
    const RunResult result = RunHelper({"lines"}, c.debug);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// The helper's spinning and sleeping threads never end, so an exit that waited for them would hit
// the time limit.
TEST(ConsoleLogTest, FatalEndsProcessWhileOtherThreadsRun) {
  const RunResult result = RunHelper({"fatal"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.out, "Fatal: it broke: 50% {}\n");
}

// 16 bytes replace 48, so an open that did not empty the file would leave old text behind.
TEST(LogErrorTest, ReplacesLongerContentWithoutLineFeed) {
  quenmar::testing::TempDir dir;
  const std::string path = dir.WriteFile("probe.err", "an older and much longer message\nwith two lines\n");
  const RunResult result = RunHelper({"logerror", path, "run failed: 100%"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(quenmar::testing::ReadFileOrDie(path), "run failed: 100%");
}

TEST(LogErrorTest, CreatesMissingFile) {
  quenmar::testing::TempDir dir;
  const std::string path = dir.Path("probe.err");
  const RunResult result = RunHelper({"logerror", path, "boom"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(quenmar::testing::ReadFileOrDie(path), "boom");
}

TEST(LogErrorTest, MissingDirectoryIsReportedAndNotCreated) {
  quenmar::testing::TempDir dir;
  const std::string missing = dir.Path("missing");
  const std::string path = missing + "/other.err";
  const RunResult result = RunHelper({"logerror", path, "boom"});
  // LogError only prints its failure, so the helper still ends with 0.
  EXPECT_EQ(result.exit_code, 0);
  // The text names probe.err whatever the path.
  EXPECT_EQ(result.out, "Error while logging in probe.err: open " + path + ": no such file or directory\n");
  EXPECT_FALSE(quenmar::testing::FileExists(missing));
}

}  // namespace
}  // namespace quenmar::log
