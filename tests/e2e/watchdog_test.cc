// The watchdog command of the built agent, where it does not depend on its
// periods: the detached start, the stop file, the crash guard's relaunch
// and its limit, and the options that shape the ping handler.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lib/sim_state_test.h"
#include "testing/agents.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunAgent;
using testing::RunResult;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

std::string Work(const char* name) { return util::PrefixPath(name); }

std::vector<testing::AgentProcess> RunningWatchdogs() { return testing::RunningAgents("watchdog"); }

bool WaitForWatchdogsToEnd(std::chrono::seconds limit = 30s) { return testing::WaitForAgentsToEnd("watchdog", limit); }

class WatchdogCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Run({testing::SimBinDir() + "/sim-state", "reset"});
    Clear();
    // A detached watchdog runs with the default ping settings: a fresh
    // ping file keeps it from restarting Wi-Fi.
    testing::WriteFileOrDie(Work("ping.txt"), "");
  }
  void TearDown() override {
    // Any detached watchdog left: ask it to stop, then make sure.
    if (!RunningWatchdogs().empty()) {
      testing::WriteFileOrDie(Work("stop.txt"), "");
      if (!WaitForWatchdogsToEnd()) {
        ADD_FAILURE() << "a detached watchdog did not stop";
        for (const auto& [pid, cmdline] : RunningWatchdogs()) ::kill(-pid, SIGKILL);
      }
    }
    Clear();
  }
  static void Clear() {
    for (const char* name :
         {"job.txt", "stop.txt", "ping.txt", "countRestart.txt", "watchdog.log", "watchdogJob.log"}) {
      (void)base::RemoveFile(Work(name));
    }
  }

  const std::string agent = testing::AgentBinary();
};

TEST_F(WatchdogCommandTest, BackgroundStartsAPlainWatchdogDetached) {
  const RunResult result = RunAgent({"watchdog", "--background", "--ping-interval=1", "a", "b"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "The action is launched\nstart-background\nExecuting command: " + agent +
                            " 'watchdog' 'a' 'b'\n" + agent + "\n[watchdog a b]\nend (background process started)\n");
  EXPECT_EQ(result.err, "");

  // The child runs as watchdog a b, without the options of its parent.
  EXPECT_TRUE(testing::WaitForFile(Work("watchdog.log"), "The action is launched\nWatchdog mode launch\n"));
  const auto running = RunningWatchdogs();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].cmdline, agent + '\0' + "watchdog" + '\0' + "a" + '\0' + "b" + '\0');
  // In a process group of its own.
  EXPECT_EQ(::getpgid(running[0].pid), running[0].pid);

  testing::WriteFileOrDie(Work("stop.txt"), "");
  EXPECT_TRUE(WaitForWatchdogsToEnd());
  EXPECT_EQ(testing::ReadFileOrDie(Work("watchdog.log")),
            "The action is launched\nWatchdog mode launch\nstate switch mode watching to stopped\n");
  EXPECT_FALSE(testing::FileExists(Work("stop.txt")));
}

// An empty job file (a host writing it in two steps) is a failed job, not
// a fault: no relaunch, and the options stay as they were.
TEST_F(WatchdogCommandTest, EmptyJobFileIsAFailedJob) {
  testing::WriteFileOrDie(Work("job.txt"), "");
  testing::WriteFileOrDie(Work("stop.txt"), "");
  const RunResult result = RunAgent({"watchdog", "--check-ping=false", "x"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "The action is launched\nWatchdog mode launch\nstate switch mode watching to running\n"
            "job file " +
                Work("job.txt") +
                " is empty\nstate switch mode running to watching\n"
                "state switch mode watching to stopped\n");
  EXPECT_FALSE(testing::FileExists(Work("countRestart.txt")));
  EXPECT_FALSE(testing::FileExists(Work("job.txt")));
  EXPECT_TRUE(RunningWatchdogs().empty());
}

// The crash guard relaunches with the options the watchdog was started with.
TEST_F(WatchdogCommandTest, RelaunchAfterAFaultKeepsTheOptions) {
  const RunResult result = RunAgent({"watchdog", "--ping-interval=0", "--ping-error-threshold=7", "x"});
  EXPECT_EQ(result.exit_code, 0);
  const std::string words = "'watchdog' '--check-ping=true' '--ping-interval=0' '--ping-error-threshold=7' 'x'";
  EXPECT_EQ(result.out,
            "The action is launched\nWatchdog mode launch\nError quenmar - Count restart : 0\n"
            "start-background\nExecuting command: " +
                agent + " " + words + "\n" + agent +
                "\n[watchdog --check-ping=true --ping-interval=0 --ping-error-threshold=7 x]\n"
                "end (background process started)\n");
  // The copy faults the same way; during its pause before the next
  // relaunch it is ended here.
  EXPECT_TRUE(testing::WaitForFile(
      Work("watchdog.log"), "The action is launched\nWatchdog mode launch\nError quenmar - Count restart : 1\n"));
  for (const auto& [pid, cmdline] : RunningWatchdogs()) ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitForWatchdogsToEnd());
}

TEST_F(WatchdogCommandTest, FaultAfterTenRestartsGivesUpQuietly) {
  testing::WriteFileOrDie(Work("countRestart.txt"), "10");
  const RunResult result = RunAgent({"watchdog", "--ping-interval=0"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "The action is launched\nWatchdog mode launch\n");
  EXPECT_FALSE(testing::FileExists(Work("countRestart.txt")));
  EXPECT_FALSE(testing::FileExists(Work("watchdog.log")));
  EXPECT_TRUE(RunningWatchdogs().empty());
}

TEST_F(WatchdogCommandTest, PingOptionsShapeTheHandler) {
  // A ping interval of 0 is a fault, but only with the ping check on; a
  // count file at the limit makes the fault end the command quietly.
  struct Case {
    Words args;
    bool fault;
  };
  const Case cases[] = {
      {{"watchdog", "--ping-interval=0"}, true},
      {{"watchdog", "--check-ping=false", "--ping-interval=0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testing::WriteFileOrDie(Work("countRestart.txt"), "10");
    testing::WriteFileOrDie(Work("stop.txt"), "");
    const RunResult result = RunAgent(c.args);
    EXPECT_EQ(result.exit_code, 0);
    if (c.fault) {
      EXPECT_EQ(result.out, "The action is launched\nWatchdog mode launch\n");
      EXPECT_FALSE(testing::FileExists(Work("countRestart.txt")));
    } else {
      EXPECT_EQ(result.out, "The action is launched\nWatchdog mode launch\nstate switch mode watching to stopped\n");
      EXPECT_EQ(testing::ReadFileOrDie(Work("countRestart.txt")), "10");
    }
    (void)base::RemoveFile(Work("stop.txt"));
  }
}

TEST_F(WatchdogCommandTest, PingThresholdComesFromItsOption) {
  // A ping file 100 s old is stale for the default 60 s, fresh for 3600 s.
  const std::string ping = Work("ping.txt");
  const auto old = std::chrono::system_clock::now() - 100s;
  const timespec when{.tv_sec = std::chrono::system_clock::to_time_t(old), .tv_nsec = 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, ping.c_str(), times, 0), 0);

  testing::Child watchdog({agent, "watchdog", "--ping-interval=1", "--ping-error-threshold=3600"},
                          testing::RunOptions{.limit = 30s});
  ASSERT_TRUE(watchdog.WaitForOutput("Watchdog mode launch\n", 10s));
  std::this_thread::sleep_for(2500ms);  // two checks
  testing::WriteFileOrDie(Work("stop.txt"), "");
  const RunResult result = watchdog.Wait();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "The action is launched\nWatchdog mode launch\nstate switch mode watching to stopped\n");
  EXPECT_FALSE(testing::FileExists(testing::SimDir() + "/state/wifi.log"));
}

// A termination request in the middle of a Wi-Fi restart (Wi-Fi off, in
// the pause before switching it on): Wi-Fi goes back on, then the watchdog
// ends by the signal.
TEST_F(WatchdogCommandTest, TerminationDuringAWifiRestartSwitchesWifiBackOn) {
  (void)base::RemoveFile(Work("ping.txt"));  // missing: the first check restarts Wi-Fi
  testing::Child watchdog({agent, "watchdog", "--ping-interval=1", "--ping-error-threshold=1"});
  ASSERT_TRUE(testing::WaitForFile(testing::SimDir() + "/state/wifi", "disabled\n", 60s)) << watchdog.OutSoFar();
  watchdog.Signal(SIGTERM);
  const RunResult result = watchdog.Wait();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGTERM) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Caught signal: terminated\n"));
  // The watchdog ends once the restart has switched Wi-Fi back on.
  EXPECT_THAT(result.out, EndsWith("Switching WIFI state to: enable... Done.\n"
                                   "Wi-Fi restart interrupted: Wi-Fi switched back on\n"));
  EXPECT_EQ(testing::ReadFileOrDie(testing::SimDir() + "/state/wifi"), "enabled\n");
  EXPECT_EQ(testing::WifiSwitches(), "disable svc;enable svc");
}

// A termination request while a job runs stops the job's process group,
// then ends the watchdog by the signal.
TEST_F(WatchdogCommandTest, TerminationDuringAJobStopsTheJob) {
  testing::WriteFileOrDie(Work("job.txt"), "sh\n-c\necho $$; exec sleep 100\n");
  testing::Child watchdog({agent, "watchdog", "--check-ping=false"});
  std::string log;
  for (int i = 0; i < 3000 && log.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = base::ReadFile(Work("watchdogJob.log")).value_or("");
  }
  ASSERT_NE(log.find('\n'), std::string::npos) << watchdog.OutSoFar();
  const pid_t job = std::stoi(log);
  watchdog.Signal(SIGINT);
  const RunResult result = watchdog.Wait();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGINT) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Stopping the running job\n"));
  EXPECT_THAT(result.out, EndsWith("Caught signal: interrupt\n"));
  // Reaped by the watchdog before it ended.
  EXPECT_NE(::kill(job, 0), 0);
}

}  // namespace
}  // namespace quenmar
