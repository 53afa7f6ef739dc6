/*
 * Runs real programs, mostly `sh`, to check how children are started and how their ends are
 * reported. Most tests pass a child description to a helper that starts it and waits for it, then
 * read the wait status or a file the child wrote. The failure tests call StartProcess directly and
 * compare the whole error text. Signal handlers, the signal mask and open descriptors belong to
 * the test process, so tests that change them put them back.
 */
#include "runtime/process.h"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "base/files.h"
#include "runtime/signals.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"

namespace quenmar::runtime {
namespace {

using quenmar::testing::ReadFileOrDie;
using quenmar::testing::TempDir;

// Starts the child and reaps it. The child must be one that can start; tests of failing starts
// call StartProcess themselves.
WaitStatus RunToEnd(ChildProcess child) {
  auto pid = StartProcess(child);
  EXPECT_TRUE(pid.has_value()) << pid.error().message();
  auto status = WaitProcess(*pid);
  EXPECT_TRUE(status.has_value());
  return *status;
}

// In the last two cases the shell signals itself, so there is no exit status to report and
// ExitCode() gives -1.
TEST(ProcessTest, EndStatesAndTheirTexts) {
  const struct {
    const char* script;
    int exit_code;
    const char* text;
  } cases[] = {
      {"exit 0", 0, "exit status 0"},
      {"exit 3", 3, "exit status 3"},
      {"kill -TERM $$", -1, "signal: terminated"},
      {"kill -KILL $$", -1, "signal: killed"},
  };
  for (const auto& c : cases) {
    const WaitStatus status = RunToEnd({.program = "sh", .args = {"-c", c.script}});
    EXPECT_EQ(status.ExitCode(), c.exit_code) << c.script;
    EXPECT_EQ(status.Text(), c.text) << c.script;
  }
}

TEST(ProcessTest, UnknownProgramFailsWithLookupText) {
  auto pid = StartProcess({.program = "no-such-program-quenmar"});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error().message(), "no program \"no-such-program-quenmar\" in the search path (PATH)");
  // An empty name names no program, whatever the search directories hold.
  auto empty = StartProcess({.program = ""});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "no program \"\" in the search path (PATH)");
  // A name with a slash skips the search. The failure comes from exec in the child, which sends
  // its errno back over the report pipe.
  auto by_path = StartProcess({.program = "/nonexistent/prog"});
  ASSERT_FALSE(by_path.has_value());
  EXPECT_EQ(by_path.error().message(), "start /nonexistent/prog: no such file or directory");
}

TEST(ProcessTest, NulByteInAWordStartsNothing) {
  const auto sh = LookPath("sh");
  ASSERT_TRUE(sh);
  // The length is given because construction from a plain literal would stop at the NUL byte; the
  // four characters are s, h, NUL and x.
  const std::string cut_name("sh\0x", 4);
  const std::string refused = "start " + *sh + ": invalid argument";
  // The two checks refuse with different texts. A bare name with a NUL byte fails in LookPath,
  // while a path with one passes the lookup unchanged and is refused by StartProcess, as are such
  // arguments.
  const struct {
    ChildProcess child;
    std::string error;
  } cases[] = {
      {{.program = "sh", .args = {"-c", std::string("exit 0\0 exit 3", 14)}}, refused},
      {{.program = "sh", .args = {std::string("-c\0", 3), "exit 0"}}, refused},
      {{.program = *sh + std::string("\0x", 2), .args = {"-c", "exit 0"}},
       "start " + *sh + std::string("\0x", 2) + ": invalid argument"},
      // No file has such a name.
      {{.program = cut_name, .args = {"-c", "exit 0"}}, "no program \"" + cut_name + "\" in the search path (PATH)"},
  };
  for (const auto& c : cases) {
    auto pid = StartProcess(c.child);
    ASSERT_FALSE(pid.has_value()) << "started " << *pid;
    EXPECT_EQ(pid.error().message(), c.error);
  }
}

TEST(ProcessTest, ChildGetsStreamsWorkingDirAndProcessGroup) {
  TempDir dir;
  const std::string out_path = dir.Path("out");
  auto out = base::OpenCreateOrEmpty(out_path);
  ASSERT_TRUE(out.has_value());
  // Standard input is left at -1, the null device, so `cat` ends at once and prints nothing. Both
  // outputs use one descriptor and share its file offset, so the lines follow each other instead
  // of overwriting.
  const WaitStatus status = RunToEnd({
      .program = "sh",
      .args = {"-c", "pwd; echo err >&2; cat; test \"$(ps -o pgid= -p $$ | tr -d ' ')\" = \"$$\" && echo own-group"},
      .stdout_fd = out->get(),
      .stderr_fd = out->get(),
      .working_dir = dir.path(),
  });
  EXPECT_TRUE(status.Success());
  EXPECT_EQ(ReadFileOrDie(out_path), dir.path() + "\nerr\nown-group\n");
}

TEST(ProcessTest, ChildStartsWithDefaultSignalReactions) {
  // The agent catches SIGINT; its children must not inherit that.
  Channel<int> channel(1);
  NotifySignals(channel, {SIGINT});
  // If the child did not die of its own SIGINT, the sleep would end normally and Signaled() would
  // be false.
  const WaitStatus status = RunToEnd({.program = "sh", .args = {"-c", "kill -INT $$; sleep 5"}});
  EXPECT_TRUE(status.Signaled());
  EXPECT_EQ(status.Signal(), SIGINT);
  StopSignals(channel);
}

TEST(ProcessTest, ChildStartsWithEmptySignalMask) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  // A signal mask survives fork and exec. Without the reset in the child, SIGTERM (15) would show
  // as bit 14, a mask ending in 4000.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  TempDir dir;
  const std::string out_path = dir.Path("status");
  auto out = base::OpenCreateOrEmpty(out_path);
  ASSERT_TRUE(out.has_value());
  // `grep` is started directly and reads its own status, so no shell can change the mask in
  // between.
  const WaitStatus status =
      RunToEnd({.program = "grep", .args = {"SigBlk", "/proc/self/status"}, .stdout_fd = out->get()});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_TRUE(status.Success());
  EXPECT_EQ(ReadFileOrDie(out_path), "SigBlk:\t0000000000000000\n");
}

TEST(ProcessTest, ChildDoesNotInheritOurDescriptors) {
  TempDir dir;
  auto ours = base::OpenCreateOrEmpty(dir.Path("ours"));
  ASSERT_TRUE(ours.has_value());
  // Exit status 1 means the descriptor is open in the child. close_other_fds is off here, so
  // close-on-exec alone has to keep it out.
  const std::string check = "test -e /proc/self/fd/" + std::to_string(ours->get()) + " && exit 1 || exit 0";
  EXPECT_TRUE(RunToEnd({.program = "sh", .args = {"-c", check}}).Success());
}

TEST(ProcessTest, CloseOtherFdsDropsInheritedDescriptors) {
  // Opened without close-on-exec, as a descriptor inherited from the
  // agent's own parent would be.
  TempDir dir;
  const std::string path = dir.WriteFile("inherited", "");
  const int fd = ::open(path.c_str(), O_RDONLY);
  // Descriptors 0 to 2 are replaced in the child, so a lower number would say nothing about
  // inheritance.
  ASSERT_GE(fd, 3);
  const std::vector<std::string> check = {"-c", "test -e /proc/self/fd/" + std::to_string(fd)};
  // Shows first that the descriptor does reach a child, so that the failure below can be put down
  // to close_other_fds.
  EXPECT_TRUE(RunToEnd({.program = "sh", .args = check}).Success());
  EXPECT_FALSE(RunToEnd({.program = "sh", .args = check, .close_other_fds = true}).Success());
  ::close(fd);
}

}  // namespace
}  // namespace quenmar::runtime
