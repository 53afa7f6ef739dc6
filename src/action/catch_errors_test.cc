// The action wrapper: runs the action here, or relaunches the program
// detached without the relaunch option.

#include "action/catch_errors.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "cli/app.h"
#include "cli/run.h"
#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "util/paths.h"

namespace quenmar::action {
namespace {

using ::testing::ElementsAreArray;
using Words = std::vector<std::string>;

TEST(RelaunchWordsTest, DropsEveryFormOfTheOptionBeforeTheCommandWord) {
  const struct {
    Words command_line;
    Words expected;
  } cases[] = {
      {{"quenmar", "--start-background", "start", "--monitor", "com.a", "pkg/Runner"},
       {"start", "--monitor", "com.a", "pkg/Runner"}},
      {{"quenmar", "--sb", "start", "pkg/Runner"}, {"start", "pkg/Runner"}},
      {{"quenmar", "-sb", "monitor", "-m", "x"}, {"monitor", "-m", "x"}},
      {{"quenmar", "-start-background", "start", "p"}, {"start", "p"}},
      {{"quenmar", "--sb=true", "start", "p"}, {"start", "p"}},
      {{"quenmar", "--start-background=1", "start", "p"}, {"start", "p"}},
      {{"quenmar", "-sb=T", "start", "p"}, {"start", "p"}},
      {{"quenmar", "-start-background=TRUE", "start", "p"}, {"start", "p"}},
      // "--" ends the options; it and everything after it stay.
      {{"quenmar", "--sb", "--", "start", "p"}, {"--", "start", "p"}},
      // After the command word the words are the command's own.
      {{"quenmar", "--sb", "start-background", "--sb", "-e", "x"}, {"start-background", "--sb", "-e", "x"}},
      {{"quenmar", "--sb", "start", "pkg/Runner", "--start-background"}, {"start", "pkg/Runner", "--start-background"}},
      {{"quenmar", "--sb", "start", "-", "--sb"}, {"start", "-", "--sb"}},
      // Other options before the command word are kept.
      {{"quenmar", "--sbx", "start"}, {"--sbx", "start"}},
      {{"quenmar"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(relaunchWords(c.command_line), ElementsAreArray(c.expected))
        << ::testing::PrintToString(c.command_line);
  }
}

class CatchErrorsTest : public ::testing::Test {
 protected:
  // Runs `command_line` through an application whose one command "start"
  // has the wrapped action; returns what was printed.
  std::string RunApp(const Words& command_line, base::Status* result = nullptr) {
    cli::App app;
    app.name = "Quenmar";
    app.flags = {cli::BoolFlag({"start-background", "sb"}, "relaunch")};
    app.commands = {cli::Command{
        .name = "start",
        .action = CatchErrors([this](const cli::Context& context) -> base::Status {
          ran_ = true;
          args_ = context.Args().Slice();
          return base::Fail("action failed");
        }),
    }};
    testing::CaptureFd out(1);
    auto status = cli::Run(app, command_line);
    if (result != nullptr) *result = status ? base::Ok() : base::Status(std::unexpected(status.error()));
    return out.Stop();
  }

  bool ran_ = false;
  Words args_;
};

TEST_F(CatchErrorsTest, RunsTheActionHereWithoutTheOption) {
  base::Status result;
  const std::string out = RunApp({"quenmar", "start", "pkg/Runner", "-e", "x"}, &result);
  EXPECT_EQ(out, "The action is launched\n");
  EXPECT_TRUE(ran_);
  EXPECT_THAT(args_, ElementsAreArray(Words{"pkg/Runner", "-e", "x"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "action failed");
}

TEST_F(CatchErrorsTest, RelaunchesTheProgramWithoutTheOption) {
  // The "program" is echo, so the relaunched copy prints the words it got.
  const std::string log = util::PrefixPath("probe.log");
  base::Status result;
  const std::string out = RunApp({"/bin/echo", "-sb=true", "start", "pkg/Runner", "--sb"}, &result);
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_FALSE(ran_);
  EXPECT_EQ(out,
            "Launch action in background mode\n"
            "Executing command: /bin/echo 'start' 'pkg/Runner' '--sb'\n"
            "end (background process started)\n");
  EXPECT_TRUE(testing::WaitForFile(log, "start pkg/Runner --sb\n"));
  testing::ReapChildren();
}

}  // namespace
}  // namespace quenmar::action
