/*
 * Runs LaunchInstrumentation against a shell script that takes the place of the activity manager.
 * A test normally writes the script with FakeAm first, then launches, and afterwards checks the
 * result, the captured standard output and the arguments the script noted down. The fixture
 * changes PATH, which belongs to the whole process, and restores it after each test.
 */
#include "lib/helpers/instrumentation.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/capture_fd.h"
#include "testing/temp_dir.h"

namespace quenmar::lib::helpers {
namespace {

using quenmar::testing::CaptureFd;
using quenmar::testing::FileExists;
using quenmar::testing::ReadFileOrDie;
using quenmar::testing::TempDir;
using namespace std::chrono_literals;

// Puts a fake "am" of the test's own first on PATH; it notes its arguments,
// one per line, and then runs `body`.
class LaunchInstrumentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned. The old search
    // path stays behind the test's directory because the scripts need programs such as cat and
    // sleep.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void FakeAm(const std::string& body) {
    // Quoting "$@" keeps an argument with a space on one line, so "two words" is recorded as a
    // single argument.
    const std::string script = bin_.WriteFile(
        "am", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + ArgsFile() + "'\n" + body + "\n");
    // The script is found through PATH and executed directly, which requires the execute
    // permission.
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  }

  // The script creates this file before it runs its body, so the file's existence shows whether
  // "am" was started.
  std::string ArgsFile() const { return bin_.Path("args"); }

  TempDir bin_;
  std::string saved_path_;
};

TEST_F(LaunchInstrumentationTest, EmptyInstrumentationRunsNothing) {
  FakeAm("exit 0");
  const auto result = LaunchInstrumentation("", {"-e", "class", "x"}, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Empty instrumentation");
  // Even a script that just exits would have left this file, so its absence proves that no command
  // ran.
  EXPECT_FALSE(FileExists(ArgsFile()));
}

TEST_F(LaunchInstrumentationTest, PassesArgumentsLogsOutputAndParsesIt) {
  const std::string output =
      quenmar::testing::ReadFileOrDie(std::string(QUENMAR_HELPERS_TESTDATA) + "/two_failures.txt");
  FakeAm("cat '" + std::string(QUENMAR_HELPERS_TESTDATA) + "/two_failures.txt'");

  CaptureFd out(STDOUT_FILENO);
  const auto result = LaunchInstrumentation("demo.notes.test/androidx.test.runner.AndroidJUnitRunner",
                                            {"-e", "class", "demo.notes.ListTest", "-e", "note", "two words"}, 10s);
  // The log adds its own line feed after the output, whatever the output ends with.
  EXPECT_EQ(out.Stop(), "Test output: " + output + "\n");

  ASSERT_TRUE(result) << result.error().message();
  // Fixed options come first, then the caller's arguments in their order, and the instrumentation
  // last.
  EXPECT_EQ(ReadFileOrDie(ArgsFile()),
            "instrument\n-r\n-w\n-e\nclass\ndemo.notes.ListTest\n-e\nnote\ntwo words\n"
            "demo.notes.test/androidx.test.runner.AndroidJUnitRunner\n");
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0].TestName, "testOpen");
  EXPECT_EQ((*result)[0].Status, "failed");
  EXPECT_EQ((*result)[1].Status, "success");
  EXPECT_EQ((*result)[2].Status, "failed");
}

TEST_F(LaunchInstrumentationTest, EmptyOutputLogsNothingAndGivesNoRecord) {
  FakeAm("exit 0");
  CaptureFd out(STDOUT_FILENO);
  const auto result = LaunchInstrumentation("demo/Runner", {}, 10s);
  EXPECT_EQ(out.Stop(), "");
  // A successful run without output is a result with an empty list, not an error.
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(ReadFileOrDie(ArgsFile()), "instrument\n-r\n-w\ndemo/Runner\n");
}

TEST_F(LaunchInstrumentationTest, FailedRunReturnsTheWholeOutputAndLogsNothing) {
  // Both streams are expected in the order of writing. The "100% {}" must come through literally,
  // which would fail if the output were ever used as a format string.
  const std::string output =
      "INSTRUMENTATION_STATUS: test=testA\nonly on stderr: 100% {}\nINSTRUMENTATION_STATUS: Error=Unable to find\n";
  FakeAm(
      "printf 'INSTRUMENTATION_STATUS: test=testA\\n'\n"
      "printf 'only on stderr: 100%% {}\\n' >&2\n"
      "printf 'INSTRUMENTATION_STATUS: Error=Unable to find\\n'\n"
      "exit 1");
  CaptureFd out(STDOUT_FILENO);
  const auto result = LaunchInstrumentation("demo.notes.test/Runner", {"-e", "k", "v"}, 10s);
  EXPECT_EQ(out.Stop(), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "instrumentation demo.notes.test/Runner terminated with errors: Exit code error: 1\n"
            "Output:\n======" +
                output + "======");
}

TEST_F(LaunchInstrumentationTest, TimeoutReturnsTheOutputSoFar) {
  // With exec, sleep replaces the shell, so the timeout has a single process to end and no child
  // is left holding the output open.
  FakeAm("echo started\nexec sleep 30");
  // The message gives the limit in nanoseconds, so 500ms appears as 500000000.
  const auto result = LaunchInstrumentation("demo/Runner", {}, 500ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "instrumentation demo/Runner terminated with errors: Timeout (500000000)\nOutput:\n======started\n======");
}

TEST_F(LaunchInstrumentationTest, MissingActivityManagerIsACommandError) {
  ::setenv("PATH", bin_.path().c_str(), 1);  // no "am" in it
  const auto result = LaunchInstrumentation("demo/Runner", {}, 10s);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(),
              ::testing::StartsWith("instrumentation demo/Runner terminated with errors: Command error: "));
  // The twelve signs are the two six-sign markers with no output between them.
  EXPECT_THAT(result.error().message(), ::testing::EndsWith("\nOutput:\n============"));
}

}  // namespace
}  // namespace quenmar::lib::helpers
