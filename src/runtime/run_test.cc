/*
 * Runs short shell scripts through RunProcess and checks the outcome text, the collected output
 * and the stop sequence. The stop test runs the call in a second thread, waits for a file written
 * by the script, sends a stop value, and reads the results after joining.
 */
#include "runtime/run.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace quenmar::runtime {
namespace {

using quenmar::testing::TempDir;

ChildProcess Shell(std::string script) { return {.program = "sh", .args = {"-c", std::move(script)}}; }

TEST(RunProcessTest, OutcomesAndTheirTexts) {
  const struct {
    const char* script;
    const char* want_error;  // null: success
    const char* want_output;
  } cases[] = {
      {"printf 'two\\nlines'; printf 'not here' >&2", nullptr, "two\nlines"},
      {"printf partial; exit 3", "exit status 3", ""},
      {"kill -TERM $$", "signal: terminated", ""},
  };
  // Standard error goes to the null device by default, so "not here" must be missing from the
  // output. For failing scripts only the error text is compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string output;
    const base::Status ran = RunProcess(Shell(c.script), {.output = &output});
    if (c.want_error == nullptr) {
      ASSERT_TRUE(ran.has_value()) << ran.error().message();
      EXPECT_EQ(output, c.want_output);
    } else {
      ASSERT_FALSE(ran.has_value());
      EXPECT_EQ(ran.error().message(), c.want_error);
    }
  }
}

TEST(RunProcessTest, AProgramThatCannotStartFailsWithTheLookupText) {
  const base::Status ran = RunProcess({.program = "quenmar-no-such-program"});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "no program \"quenmar-no-such-program\" in the search path (PATH)");
}

// The child marks the moment its trap is set; `stop` is sent only then.
struct StopCase {
  const char* name;
  // Shell code run before the ready mark; empty leaves SIGTERM at its default.
  const char* trap;
  const char* want_error;
  bool want_kill;
};

TEST(RunProcessTest, AStopEndsTheChildsGroupFirstKindlyThenByForce) {
  const StopCase cases[] = {
      {"ends on SIGTERM", "", "signal: terminated", false},
      {"ignores SIGTERM", "trap '' TERM;", "signal: killed", true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string ready = dir.Path("ready");
    // The sleep is a second member of the group: it must end too, or the
    // shell would wait for it.
    const std::string script = std::string(c.trap) + " echo ready > '" + ready + "'; sleep 600 & wait";
    const Channel<int> stop(1);
    int stopped_by = 0;
    // The callbacks count in the runner thread.
    std::atomic<int> terminates = 0;
    std::atomic<int> kills = 0;
    base::Status ran;
    std::thread runner([&] {
      ran = RunProcess(Shell(script), {.stop = &stop,
                                       .stopped_by = &stopped_by,
                                       .stop_limit = std::chrono::milliseconds(200),
                                       .on_terminate = [&] { ++terminates; },
                                       .on_kill = [&] { ++kills; }});
    });
    // A stop sent before the trap is set would let SIGTERM end the shell, and the second case
    // would report "terminated" instead of "killed".
    ASSERT_TRUE(quenmar::testing::WaitForFile(ready, "ready\n"));
    // SIGUSR1 is only a number in the channel here and is never raised. It differs from the
    // signals sent to the group, so `stopped_by` shows that the value itself was passed on.
    stop.Send(SIGUSR1);
    runner.join();
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().message(), c.want_error);
    EXPECT_EQ(stopped_by, SIGUSR1);
    EXPECT_EQ(terminates, 1);
    // By default SIGTERM ends the group at once, well within the 200 ms limit. An ignored signal
    // stays ignored in the sleep the shell starts, so in the second case the group lives until
    // SIGKILL.
    EXPECT_EQ(kills, c.want_kill ? 1 : 0);
  }
}

}  // namespace
}  // namespace quenmar::runtime
