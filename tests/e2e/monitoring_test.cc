// The monitoring command of the built agent on the simulated device: what
// does not depend on its periods (the state machine itself is tested with
// shortened ones in src/monitoring).

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "monitoring/companion_test.h"
#include "runtime/signals.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kApp = "com.velmoran.demo.app";

std::string LogPath() { return util::PrefixPath("monitoring.log"); }

// Each line of the monitoring log without its time.
std::vector<std::string> LogMessages() { return monitoring::Messages(LogPath()); }

bool WaitForIdle() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    auto text = base::ReadFile(LogPath());
    if (text && text->find("msg=\"Run state idle\"") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

class MonitoringCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    ::rmdir(LogPath().c_str());
    ::unlink(util::LauncherAndroidPrefixPath("monitoring_start").c_str());
  }
};

TEST_F(MonitoringCommandTest, ALogFileThatCannotBeCreatedEndsTheCommand) {
  (void)base::RemoveFile(LogPath());
  ASSERT_EQ(::mkdir(LogPath().c_str(), 0755), 0);

  const testing::RunResult result = testing::RunAgent({"monitoring", "--monitor", kApp});

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "The action is launched\nFatal: Can't create log file. Reason was: open " + LogPath() +
                            ": is a directory\n");
}

// While idle every one of the signals ends the process, after its grace
// second, with nothing more in the log; each start empties the log first.
TEST_F(MonitoringCommandTest, ASignalWhileIdleEndsTheProcessQuietly) {
  for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(runtime::SignalName(signal));
    // Also hides the idle line of the previous agent from WaitForIdle.
    ASSERT_TRUE(base::WriteFileReplace(LogPath(), "left from an earlier run\n"));
    testing::Child agent({testing::AgentBinary(), "monitoring", "--monitor", kApp});
    ASSERT_TRUE(WaitForIdle());
    std::this_thread::sleep_for(100ms);

    agent.Signal(signal);
    const testing::RunResult result = agent.Wait();

    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "The action is launched\n");
    EXPECT_THAT(LogMessages(),
                ElementsAre("level=info msg=\"Monitoring mode launch\"", "level=info msg=\"Run state idle\""));
  }
}

}  // namespace
}  // namespace quenmar
