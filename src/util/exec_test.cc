/*
 * Checks how shell commands run through SimpleExec and SimpleExecWithTimeout end: status,
 * collected output, time limit, cancelling and the observer. The table test goes through
 * RunHelper, which starts a separate program, so that DEBUG and the captured console belong to
 * that process alone; the other run tests call the functions in this process. Where a test must
 * know which process is left, the shell prints or stores a pid and the test looks it up under
 * /proc. Several tests compare real waits with each other, so the sleeps, limits and bounds within
 * one test have to be changed together.
 */
#include "util/exec.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/quote.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/temp_dir.h"

namespace quenmar::util {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CommandLineTextTest, QuotesEachArgument) {
  EXPECT_EQ(CommandLineText("svc", {"wifi", "enable"}), "svc 'wifi' 'enable'");
  // No arguments still give one empty pair of quotes, the same mark that an empty argument leaves
  // in the next case.
  EXPECT_EQ(CommandLineText("svc", {}), "svc ''");
  EXPECT_EQ(CommandLineText("am", {"a b", ""}), "am 'a b' ''");
}

// Runs the helper program, which reports the outcome on standard error and
// leaves standard output to the console lines of the operation.
struct HelperRun {
  // "ok" or the failure text, cut out of the helper's report.
  std::string status;
  std::string output;  // quoted
  std::string console;
};

// Starts the helper with `args` (mode, limit if the mode takes one, program, arguments) and splits
// its report into fields. The command's own failure arrives in `status`, not as a failed helper.
HelperRun RunHelper(const std::vector<std::string>& args, bool debug) {
  std::vector<std::string> argv{QUENMAR_EXEC_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::RunOptions options;
  if (debug) {
    options.env["DEBUG"] = "";
  } else {
    options.env["DEBUG"] = std::nullopt;
  }
  const testing::RunResult run = testing::Run(argv, options);
  // The helper exits with 0 even when the command it ran failed, and with 2 on wrong usage, so
  // another code here points at the helper call and not at the command under test.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  HelperRun result;
  result.console = run.out;
  const auto status_at = run.err.find("status=");
  // The line feed is part of the search text, so "output=" in the middle of a status line is not
  // taken for the second field.
  const auto output_at = run.err.find("\noutput=");
  // ADD_FAILURE does not leave the function; the early return keeps npos out of the arithmetic
  // below.
  if (status_at == std::string::npos || output_at == std::string::npos) {
    ADD_FAILURE() << "helper printed: " << run.err;
    return result;
  }
  // 7 is the length of "status=" and 8 that of the line feed plus "output=". For "status=ok" the
  // marks are at 0 and 9, so 9 - 0 - 7 = 2 characters are kept: "ok".
  result.status = run.err.substr(status_at + 7, output_at - status_at - 7);
  result.output = run.err.substr(output_at + 8);
  // Drops the one line feed the helper adds after the quoted text. Line feeds of the command
  // itself are compared in quoted form.
  if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  return result;
}

// Runs each command with and without DEBUG: status and output must be the same, and only the
// console may differ.
TEST(SimpleExecTest, OutcomesAndConsoleLines) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // A child ended by a signal reports -1 in place of an exit code. The time limit appears here
    // as a count of nanoseconds, while the console line prints the same limit as "1s".
    std::string status;
    // Standard output and standard error together, unquoted.
    std::string output;
    // The output is followed by a line feed of the console line's own, so "hello\n" ends in two
    // line feeds and an empty output in one.
    std::string debug_console;
  } cases[] = {
      {"success",
       {"exec", "sh", "-c", "echo hello"},
       "ok",
       "hello\n",
       "Executing command: sh '-c' 'echo hello'\n"
       "Command sh terminated successfully\n"
       "Command output: hello\n\n"},
      {"exit status 3",
       {"exec", "sh", "-c", "exit 3"},
       "Exit code error: 3",
       "",
       "Executing command: sh '-c' 'exit 3'\n"
       "Command sh terminated with status: 3\n"
       "processstate = exit status 3\n"
       "Command output: \n"},
      {"killed by its own SIGTERM",
       {"exec", "sh", "-c", "echo going; kill -TERM $$"},
       "Exit code error: -1",
       "going\n",
       "Executing command: sh '-c' 'echo going; kill -TERM $$'\n"
       "Command sh terminated with status: -1\n"
       "processstate = signal: terminated\n"
       "Command output: going\n\n"},
      {"program not found",
       {"exec", "no-such-tool-quenmar", "x"},
       "Command error: no program \"no-such-tool-quenmar\" in the search path (PATH)",
       "",
       "Executing command: no-such-tool-quenmar 'x'\n"
       "Command no-such-tool-quenmar terminated with error: no program \"no-such-tool-quenmar\" "
       "in the search path (PATH)\n"
       "Command output: \n"},
      {"standard error only",
       {"exec", "sh", "-c", "echo oops >&2"},
       "ok",
       "oops\n",
       "Executing command: sh '-c' 'echo oops >&2'\n"
       "Command sh terminated successfully\n"
       "Command output: oops\n\n"},
      {"both streams in the order written",
       {"exec", "sh", "-c", "echo a; echo b >&2; echo c; echo d >&2"},
       "ok",
       "a\nb\nc\nd\n",
       "Executing command: sh '-c' 'echo a; echo b >&2; echo c; echo d >&2'\n"
       "Command sh terminated successfully\n"
       "Command output: a\nb\nc\nd\n\n"},
      {"percent signs and braces in data",
       {"exec", "sh", "-c", "printf '100%% {} %s'"},
       "ok",
       "100% {} ",
       "Executing command: sh '-c' 'printf '100%% {} %s''\n"
       "Command sh terminated successfully\n"
       "Command output: 100% {} \n"},
      {"ends before its limit",
       {"timeout", "30000000000", "sh", "-c", "echo early; exit 4"},
       "Exit code error: 4",
       "early\n",
       "Executing command: sh '-c' 'echo early; exit 4'\n"
       "Command sh terminated with status: 4\n"
       "processstate = exit status 4\n"
       "Command output: early\n\n"},
      {"succeeds before its limit",
       {"timeout", "30000000000", "sh", "-c", "echo fine"},
       "ok",
       "fine\n",
       "Executing command: sh '-c' 'echo fine'\n"
       "Command sh terminated successfully\n"
       "Command output: fine\n\n"},
      {"not found, with a limit",
       {"timeout", "30000000000", "no-such-tool-quenmar"},
       "Command error: no program \"no-such-tool-quenmar\" in the search path (PATH)",
       "",
       "Executing command: no-such-tool-quenmar ''\n"
       "Command no-such-tool-quenmar terminated with error: no program \"no-such-tool-quenmar\" "
       "in the search path (PATH)\n"
       "Command output: \n"},
      {"timed out",
       {"timeout", "1000000000", "sh", "-c", "echo started; exec sleep 100"},
       "Timeout (1000000000)",
       "started\n",
       "Executing command: sh '-c' 'echo started; exec sleep 100'\n"
       "Command sh received timeout of 1s\n"
       "Command output: started\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HelperRun debug = RunHelper(c.args, true);
    EXPECT_EQ(debug.status, c.status);
    // The helper reports the output quoted, so the expected text goes through the same function
    // before the comparison.
    EXPECT_EQ(debug.output, base::Quote(c.output));
    EXPECT_EQ(debug.console, c.debug_console);

    const HelperRun quiet = RunHelper(c.args, false);
    EXPECT_EQ(quiet.status, c.status);
    EXPECT_EQ(quiet.output, base::Quote(c.output));
    EXPECT_EQ(quiet.console, "");
  }
}

// A killed process keeps its /proc entry as a zombie until its parent reaps it, so this turns true
// only after the reaping, not at the kill.
bool ProcessGone(pid_t pid) { return base::IsMissing("/proc/" + std::to_string(pid)); }

// Polls because the reaping may come after the run has returned. Gives up after 20 seconds, so a
// child that is never reaped fails the test instead of hanging it.
bool WaitUntilGone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ProcessGone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(SimpleExecWithTimeoutTest, KillsTheChildAndLeavesNoZombie) {
  const auto start = std::chrono::steady_clock::now();
  // `exec` lets sleep take over the shell's process, so the pid printed by `echo $$` is that of
  // the process the limit has to kill.
  const CommandOutput result = SimpleExecWithTimeout("sh", {"-c", "echo $$; exec sleep 100"}, std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().message(), "Timeout (1000000000)");
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.canceled);
  // The lower bound leaves 100 ms of slack under the limit of 1 s; the upper one lies well below
  // the 100 s sleep, so waiting for the child to end by itself would fail.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(60));
  // std::stoi throws when there are no digits, so an empty output has to stop the test first.
  ASSERT_FALSE(result.output.empty());
  // std::stoi stops at the line feed: "1234\n" gives 1234.
  const pid_t pid = std::stoi(result.output);
  // The task that followed the child reaps it once the kill has taken effect.
  EXPECT_TRUE(WaitUntilGone(pid)) << "process " << pid << " is still there";
}

TEST(SimpleExecWithTimeoutTest, CancelKillsTheChildAtOnce) {
  const runtime::Channel<int> cancel(1);
  std::thread canceller([&] {
    // The delay gives the child time to print its pid, which is read from the output below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.Send(15);
  });
  const auto start = std::chrono::steady_clock::now();
  const CommandOutput result =
      SimpleExecWithTimeout("sh", {"-c", "echo $$; exec sleep 100"}, std::chrono::seconds(100), &cancel);
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined ahead of the ASSERT lines, which return on failure: destroying a thread that is still
  // joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().message(), "Canceled");
  EXPECT_TRUE(result.canceled);
  EXPECT_FALSE(result.timed_out);
  // Both the limit and the sleep last 100 s, so a return within 60 s can only come from the
  // cancelling.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_FALSE(cancel.TryRecv()) << "the cancelling value is taken";
  ASSERT_FALSE(result.output.empty());
  const pid_t pid = std::stoi(result.output);
  EXPECT_TRUE(WaitUntilGone(pid)) << "process " << pid << " is still there";
}

TEST(SimpleExecWithTimeoutTest, UnusedCancelChangesNothing) {
  // Nothing is ever sent here, and both runs use the same channel: one ends by itself, the other
  // at its limit of 200 ms, reported as 200000000 ns.
  const runtime::Channel<int> cancel(1);
  const CommandOutput done = SimpleExecWithTimeout("sh", {"-c", "echo ok"}, std::chrono::seconds(60), &cancel);
  EXPECT_TRUE(done.status);
  EXPECT_FALSE(done.timed_out || done.canceled);
  EXPECT_EQ(done.output, "ok\n");
  const CommandOutput late =
      SimpleExecWithTimeout("sh", {"-c", "exec sleep 100"}, std::chrono::milliseconds(200), &cancel);
  ASSERT_FALSE(late.status);
  EXPECT_EQ(late.status.error().message(), "Timeout (200000000)");
}

TEST(SimpleExecWithTimeoutTest, OnlyTheChildIsKilledNotItsChildren) {
  // The grandchild keeps the pipe open and outlives the kill.
  testing::TempDir dir;
  const std::string marker = dir.Path("grandchild.pid");
  // `$!` is the pid of the sleep put in the background. The second sleep then takes over the
  // shell's process, which is the one the limit kills.
  const CommandOutput result =
      SimpleExecWithTimeout("sh", {"-c", "sleep 100 >/dev/null 2>&1 & echo $! > " + marker + "; exec sleep 100"},
                            std::chrono::milliseconds(500));
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().message(), "Timeout (500000000)");
  const pid_t grandchild = std::stoi(testing::ReadFileOrDie(marker));
  // An EXPECT, so that a failure here still reaches the kill below and the sleep does not stay
  // behind.
  EXPECT_FALSE(ProcessGone(grandchild));
  ::kill(grandchild, SIGKILL);
}

// The child ends but leaves a process holding its output open: the run
// ends with the child, with what it printed, not when the pipe closes.
TEST(SimpleExecTest, RunEndsWithTheChildNotWithWhatItLeftRunning) {
  testing::TempDir dir;
  const std::string marker = dir.Path("left.pid");
  // The background sleep inherits the output pipe and would keep it open for 100 s. "last" is
  // printed after that sleep has started, so a run that stopped reading too early would lose it.
  const std::string script = "echo first; sleep 100 & echo $! > " + marker + "; echo last";
  const CommandOutput plain = SimpleExec("sh", {"-c", script});
  ::kill(std::stoi(testing::ReadFileOrDie(marker)), SIGKILL);
  EXPECT_TRUE(plain.status);
  EXPECT_EQ(plain.output, "first\nlast\n");

  // The script writes the marker anew, so the kill that follows reaches the sleep of this second
  // run.
  const CommandOutput timed = SimpleExecWithTimeout("sh", {"-c", script}, std::chrono::seconds(60));
  ::kill(std::stoi(testing::ReadFileOrDie(marker)), SIGKILL);
  EXPECT_TRUE(timed.status) << timed.status.error().message();
  // Waiting for the pipe to close would meet the 60 s limit before the 100 s sleep ends, and would
  // show up here.
  EXPECT_FALSE(timed.timed_out);
  EXPECT_EQ(timed.output, "first\nlast\n");
}

TEST(SimpleExecWithTimeoutTest, CopiesOutputWhileTheChildKeepsWriting) {
  // The loop never ends by itself, so the limit falls while output is still arriving.
  const CommandOutput result =
      SimpleExecWithTimeout("sh", {"-c", "while :; do echo line; done"}, std::chrono::milliseconds(300));
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().message(), "Timeout (300000000)");
  ASSERT_THAT(result.output, StartsWith("line\n"));
  // The kill may cut the last line short, so only the text up to the last line feed is compared:
  // "line\nli" is cut to its first 5 bytes. The check above ensures that there is a line feed to
  // find.
  const std::string whole = result.output.substr(0, result.output.rfind('\n') + 1);
  // Steps by the 5 bytes of "line\n", so a lost or repeated byte shows at the first line it
  // shifts.
  for (std::size_t at = 0; at < whole.size(); at += 5) ASSERT_EQ(whole.substr(at, 5), "line\n") << at;
}

// The child prints its second line only once the observer has seen the
// first: the observer is shown the output while it arrives.
TEST(SimpleExecWithTimeoutTest, ObserverSeesTheOutputWhileItArrives) {
  testing::TempDir dir;
  const std::string seen_first = dir.Path("seen-first");
  std::string seen;
  const CommandOutput result = SimpleExecWithTimeout(
      "sh", {"-c", "echo first; while [ ! -e " + seen_first + " ]; do sleep 0.01; done; echo second"},
      std::chrono::seconds(60), nullptr, [&](std::string_view piece) {
        seen.append(piece);
        // Compares all the text gathered so far, because a line may arrive in several pieces. The
        // new file ends the child's waiting loop; if the output were shown only at the end, the
        // child would wait until the 60 s limit.
        if (seen == "first\n") testing::WriteFileOrDie(seen_first, "");
      });
  ASSERT_TRUE(result.status) << result.status.error().message();
  EXPECT_EQ(result.output, "first\nsecond\n");
  EXPECT_EQ(seen, result.output);
}

// A process left behind by a child given up on keeps writing while the
// output is still read: the observer, and what it refers to, are no longer
// reached once the call has returned.
TEST(SimpleExecWithTimeoutTest, ObserverIsNotCalledAfterTheReturn) {
  testing::TempDir dir;
  const std::string marker = dir.Path("writer.pid");
  const std::string progress = dir.Path("progress");
  // Held on the heap so that it can be freed while the writer is still running.
  auto seen = std::make_unique<std::string>();
  std::string* target = seen.get();
  // Each round prints the counter to the inherited output and also stores it in the progress file,
  // through which the test follows the writer after the call has returned.
  const std::string writer = "i=0; while :; do i=$((i+1)); echo $i; echo $i > " + progress + "; sleep 0.01; done";
  const CommandOutput result = SimpleExecWithTimeout(
      "sh", {"-c", "sh -c '" + writer + "' & echo $! > " + marker + "; exec sleep 100"}, std::chrono::milliseconds(300),
      nullptr, [target](std::string_view piece) { target->append(piece); });
  seen.reset();  // an observer called from here on would write to freed memory
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(result.timed_out);
  const pid_t left = std::stoi(testing::ReadFileOrDie(marker));
  // The writer goes on for a few more lines, which the copying task reads.
  const auto line = [&] {
    auto text = base::ReadFile(progress);
    // A missing file, or one just emptied by the shell before its next write, counts as 0.
    return text && !text->empty() ? std::atoi(text->c_str()) : 0;
  };
  const int at_return = line();
  // Waits at most 2000 times 5 ms, about 10 s, for five more lines. Without them nothing would
  // have been written after the return, and the test would show nothing about late observer calls.
  for (int i = 0; i < 2000 && line() < at_return + 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(line(), at_return + 5) << "the writer stopped early";
  ::kill(left, SIGKILL);
}

TEST(SimpleExecTest, ReadsOutputLargerThanThePipe) {
  // A million bytes are far more than a pipe holds, so the child would block forever if its output
  // were read only after its end. The last echo starts once the pipeline is done, which puts its 4
  // bytes behind the 1000000.
  const CommandOutput result = SimpleExec("sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x; echo end >&2"});
  ASSERT_TRUE(result.status) << result.status.error().message();
  ASSERT_EQ(result.output.size(), 1000004u);
  EXPECT_EQ(result.output.find_first_not_of('x'), 1000000u);
  EXPECT_EQ(result.output.substr(1000000), "end\n");
}

TEST(SimpleExecTest, ConcurrentRunsKeepTheirOwnOutputAndPipes) {
  // A long run in one thread must not hold the pipes of the short runs in
  // other threads: those return while it is still going.
  if (quenmar::testing::UnderEmulation()) {
    // Under qemu-user a fork copies the whole multi-threaded emulator; with
    // forks in several threads at once, such a child was seen to hang
    // before its exec (60 s, no output), inside the emulator.
    GTEST_SKIP() << "concurrent spawns can hang inside qemu-user's fork emulation";
  }
  std::atomic<bool> long_done{false};
  std::thread long_run([&] {
    const CommandOutput result = SimpleExecWithTimeout("sh", {"-c", "sleep 8; echo long"}, std::chrono::seconds(60));
    EXPECT_TRUE(result.status);
    EXPECT_EQ(result.output, "long\n");
    // Set only after the long run has returned, so the main thread can tell whether the short runs
    // finished first.
    long_done = true;
  });
  std::vector<std::thread> short_runs;
  for (int t = 0; t < 4; ++t) {
    short_runs.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        // A different word for each run, such as "t2i7", so output that strays into another run is
        // noticed.
        const std::string word = "t" + std::to_string(t) + "i" + std::to_string(i);
        // With `sh -c`, the first argument after the script becomes `$0`. Even rounds run without
        // a limit and odd ones with it, so both paths overlap.
        const CommandOutput result =
            i % 2 == 0 ? SimpleExec("sh", {"-c", "echo $0", word})
                       : SimpleExecWithTimeout("sh", {"-c", "echo $0", word}, std::chrono::seconds(60));
        EXPECT_TRUE(result.status);
        EXPECT_EQ(result.output, word + "\n");
      }
    });
  }
  for (auto& thread : short_runs) thread.join();
  // Has to be read before the long run is joined, since the flag is set by then in any case. The
  // 40 short runs must fit into the 8 s sleep.
  EXPECT_FALSE(long_done) << "short runs waited for the long one";
  long_run.join();
}

}  // namespace
}  // namespace quenmar::util
