// Detached relaunch: the started copy's surroundings, and its log file.

#include "action/background.h"

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "util/paths.h"

namespace quenmar::action {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class BackgroundTest : public ::testing::Test {
 protected:
  void TearDown() override {
    testing::ReapChildren();
    for (const char* name : {"bg-test.log", "bg-test-old.log"}) (void)base::RemoveFile(util::PrefixPath(name));
  }
};

TEST_F(BackgroundTest, ChildRunsDetachedInOurDirectoryWithNullInput) {
  // The child prints its id, its process group, its directory and what it
  // reads from standard input (nothing from the null device).
  const std::string log = util::PrefixPath("probe.log");
  testing::WriteFileOrDie(log, "left by an earlier run, longer than what follows\n");
  testing::CaptureFd out(1);
  const std::string script = "echo $$ $(ps -o pgid= -p $$) $(pwd) [$(cat)]; echo done >&2";
  const base::Status started = LaunchProcessInBackground("sh", {"-c", script});
  const std::string printed = out.Stop();
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(printed, "Executing command: sh '-c' '" + script + "'\nend (background process started)\n");

  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string content;
  for (int i = 0; i < 2000 && !content.ends_with("done\n"); ++i) {
    content = testing::ReadFileOrDie(log);
    ::usleep(10000);
  }
  // Own process group (its id is the child's), same directory, empty
  // input, and both streams in the log, which was emptied first.
  std::istringstream fields(content);
  std::string pid, group, dir, input, done;
  fields >> pid >> group >> dir >> input >> done;
  EXPECT_EQ(group, pid);
  EXPECT_EQ(dir, cwd);
  EXPECT_EQ(input, "[]");
  EXPECT_EQ(content, pid + " " + group + " " + dir + " []\ndone\n");
}

TEST_F(BackgroundTest, EmptyingTheLogWhileTheChildWritesLeavesNoZeroBytes) {
  const std::string log = util::PrefixPath("bg-test.log");
  const std::string marker = util::PrefixPath("bg-test.go");
  testing::CaptureFd out(1);
  ASSERT_TRUE(LaunchProcessInBackground(
      "sh",
      {"-c", "echo a long first line of output; while [ ! -e '" + marker + "' ]; do sleep 0.01; done; echo second"},
      BackgroundLog{.name = "bg-test.log"}));
  out.Stop();
  ASSERT_TRUE(testing::WaitForFile(log, "a long first line of output\n"));
  // Emptied as cleaning does it, while the child still holds the file.
  ASSERT_TRUE(base::OpenCreateOrEmpty(log));
  testing::WriteFileOrDie(marker, "");
  EXPECT_TRUE(testing::WaitForFile(log, "second\n"));
  (void)base::RemoveFile(marker);
}

TEST_F(BackgroundTest, RemoveFirstCreatesTheLogAnew) {
  // A second name for the old file shows whether it was emptied in place
  // or removed.
  const std::string log = util::PrefixPath("bg-test.log");
  const std::string old = util::PrefixPath("bg-test-old.log");
  testing::WriteFileOrDie(log, "old content\n");
  ASSERT_EQ(::link(log.c_str(), old.c_str()), 0);
  testing::CaptureFd out(1);
  ASSERT_TRUE(LaunchProcessInBackground("echo", {"new"}, BackgroundLog{.name = "bg-test.log", .remove_first = true}));
  out.Stop();
  EXPECT_TRUE(testing::WaitForFile(log, "new\n"));
  EXPECT_EQ(testing::ReadFileOrDie(old), "old content\n");

  // Without it, the same file is emptied in place.
  testing::CaptureFd again(1);
  ASSERT_TRUE(LaunchProcessInBackground("echo", {"newer"}, BackgroundLog{.name = "bg-test-old.log"}));
  again.Stop();
  EXPECT_TRUE(testing::WaitForFile(old, "newer\n"));
}

TEST_F(BackgroundTest, NothingStartsWhenTheLogCannotBeOpened) {
  const std::string marker = util::PrefixPath("bg-test.started");
  testing::CaptureFd out(1);
  const base::Status started =
      LaunchProcessInBackground("touch", {marker}, BackgroundLog{.name = "no-such-dir/probe.log"});
  const std::string printed = out.Stop();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "open " + util::PrefixPath("no-such-dir/probe.log") + ": no such file or directory");
  EXPECT_THAT(printed, HasSubstr("Executing command: touch '"));
  EXPECT_THAT(printed, Not(HasSubstr("end (background process started)")));
  ::usleep(200000);
  EXPECT_FALSE(testing::FileExists(marker));
}

TEST_F(BackgroundTest, ProgramThatCannotStartIsAnError) {
  testing::CaptureFd out(1);
  const base::Status started = LaunchProcessInBackground("no-such-program-here", {"x"});
  const std::string printed = out.Stop();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "no program \"no-such-program-here\" in the search path (PATH)");
  EXPECT_THAT(printed, Not(HasSubstr("end (background process started)")));
}

}  // namespace
}  // namespace quenmar::action
