// The built agent on the simulated device under hostile conditions: links
// planted at the agent's files.

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lib/sim_state_test.h"
#include "testing/agents.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using ::testing::HasSubstr;
using testing::RunAgent;
using testing::RunResult;
using testing::WaitForAgentsToEnd;
using Words = std::vector<std::string>;

constexpr const char* kApp = "com.velmoran.demo.app";
constexpr const char* kDemoTest = "com.velmoran.demo.app.test/androidx.test.runner.AndroidJUnitRunner";

std::string WorkFile(const std::string& name) {
  auto content = base::ReadFile(util::PrefixPath(name));
  return content ? *content : "<missing>";
}

mode_t Permissions(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool IsLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Run({testing::SimBinDir() + "/sim-app", "stop"});
    testing::SimState({"reset"});
    testing::SimState({"set", "am.seconds", "0.6"});
  }
  void TearDown() override {
    EXPECT_TRUE(WaitForAgentsToEnd("start"));
    testing::Run({testing::SimBinDir() + "/sim-app", "stop"});
    testing::SimState({"reset"});
  }
};

// Links planted at every file the agent writes point outside the work
// directory: none of their targets changes, whatever the run's outcome.
TEST_F(HostileInputTest, LinksAtTheAgentsFilesAreNeverWrittenThrough) {
  const testing::TempDir outside;
  const std::vector<std::string> names{"probe.log",        "probe.err",   "probe.results", "probe-dumpsys.results",
                                       "testsStatus.json", "test.status", "test.duration", "dumpsys.sh"};
  std::vector<std::string> targets;
  for (const std::string& name : names) {
    const std::string target = outside.WriteFile(name, "precious " + name);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string link = util::PrefixPath(name);
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    targets.push_back(target);
  }

  const RunResult result = RunAgent({"start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe", "dumpsys",
                                     kDemoTest, "-e", "class", "com.velmoran.demo.app.NotesTest"});
  EXPECT_FALSE(result.timed_out);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(testing::ReadFileOrDie(targets[i]), "precious " + names[i]);
    EXPECT_EQ(Permissions(targets[i]), 0600u);
  }
  EXPECT_THAT(result.out, HasSubstr("open " + util::PrefixPath("probe.log") + ": too many levels of symbolic links\n"));
  // The files replaced whole took the links' places.
  for (const char* name : {"test.status", "test.duration"}) {
    EXPECT_FALSE(IsLink(util::PrefixPath(name))) << name;
  }
  EXPECT_THAT(WorkFile("test.status"), ::testing::AnyOf("success", "failed"));
  EXPECT_EQ(testing::SimStateGet("wifi"), "enabled");

  for (const std::string& name : names) {
    if (IsLink(util::PrefixPath(name))) ::unlink(util::PrefixPath(name).c_str());
  }
}

}  // namespace
}  // namespace quenmar
