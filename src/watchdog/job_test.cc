// Reading "job.txt" and running the job it names.

#include "watchdog/job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/temp_dir.h"
#include "util/paths.h"
#include "watchdog/files.h"

namespace quenmar::watchdog {
namespace {

using Words = std::vector<std::string>;

// The helpers that write, remove and check the file all take this one prefixed path, the same that
// getJobCommand names in its errors.
std::string JobPath() { return util::PrefixPath(kJobFile); }
std::string JobLogPath() { return util::PrefixPath(kJobLogFile); }

// Each test starts and ends without the job file, the job log and the marker. They lie at fixed
// paths under the prefix, so a leftover would change what the next test sees.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // Two tests put a directory where a file belongs, and rmdir takes such an empty directory
    // away. On a missing path it fails, which is ignored.
    for (const std::string& path : {JobPath(), JobLogPath(), util::PrefixPath("job-test.marker")}) {
      (void)base::RemoveFile(path);
      ::rmdir(path.c_str());
    }
  }
};

TEST_F(JobTest, ReadsOneElementPerLineAndRemovesTheFile) {
  const std::string longLine(70000, 'x');  // beyond 64 KiB
  struct Case {
    const char* name;
    std::string content;
    Words expected;
  };
  // Lines are split at line feeds, and a carriage return goes only when it stands right before
  // one. So "a\rb\n\r\n" keeps its first carriage return and loses its second, giving "a\rb" and
  // "". A lone line feed is a job with one empty element, not an empty job.
  const Case cases[] = {
      {"line feeds", "sh\n-c\necho done\n", {"sh", "-c", "echo done"}},
      {"carriage returns too", "sh\r\n-c\r\necho done\r\n", {"sh", "-c", "echo done"}},
      {"last line without line feed", "sh\n-c\necho done", {"sh", "-c", "echo done"}},
      {"empty lines are elements", "a\n\n\nb\n", {"a", "", "", "b"}},
      {"only a line feed", "\n", {""}},
      {"a carriage return elsewhere stays", "a\rb\n\r\n", {"a\rb", ""}},
      {"a line longer than 64 KiB", "printf\n%s\n" + longLine + "\nafter\n", {"printf", "%s", longLine, "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFileOrDie(JobPath(), c.content);
    auto command = getJobCommand();
    // A failed result holds no command to compare, so the test ends here and the later cases do
    // not run.
    ASSERT_TRUE(command) << command.error().message();
    EXPECT_EQ(*command, c.expected);
    EXPECT_FALSE(testing::FileExists(JobPath()));
  }
}

// A file of line feeds makes an element per byte: beyond the size limit the
// job is refused with a clear error instead of taking memory without end.
TEST_F(JobTest, JobFileBeyondTheSizeLimitIsRefused) {
  // The limit itself is still accepted: 262144 line feeds give 262144 empty elements, the most a
  // readable file can hold.
  testing::WriteFileOrDie(JobPath(), std::string(kMaxJobFileSize, '\n'));
  auto largest = getJobCommand();
  ASSERT_TRUE(largest) << largest.error().message();
  EXPECT_EQ(largest->size(), kMaxJobFileSize);
  EXPECT_FALSE(testing::FileExists(JobPath()));

  // One byte over the limit tests the boundary; 10 MiB is forty times the limit.
  for (const std::size_t size : {kMaxJobFileSize + 1, std::size_t{10} << 20}) {
    testing::WriteFileOrDie(JobPath(), std::string(size, '\n'));
    auto refused = getJobCommand();
    ASSERT_FALSE(refused) << size;
    // The message names the limit and not the file's size, so it is the same for both sizes.
    EXPECT_EQ(refused.error().message(), "job file " + JobPath() + " too large: more than 262144 bytes");
    EXPECT_FALSE(testing::FileExists(JobPath()));
  }
}

TEST_F(JobTest, MissingEmptyOrUnreadableJobFileIsAnError) {
  auto missing = getJobCommand();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + JobPath() + ": no such file or directory");

  // Written by a host in two steps, seen between them.
  testing::WriteFileOrDie(JobPath(), "");
  auto empty = getJobCommand();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "job file " + JobPath() + " is empty");
  EXPECT_FALSE(testing::FileExists(JobPath()));

  // A directory can be opened for reading but not read, so this error begins with "read" where the
  // missing file's begins with "open".
  ASSERT_EQ(::mkdir(JobPath().c_str(), 0755), 0);
  auto unreadable = getJobCommand();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "read " + JobPath() + ": is a directory");
}

TEST_F(JobTest, RunsTheJobWithItsOutputInTheJobLog) {
  struct Case {
    const char* name;
    Words command;
    std::string error;  // "" for success
    std::string log;
  };
  // printf uses its format again for each argument, so three arguments give three lines: "$HOME"
  // stays as written and the empty one still counts. With no input, cat ends at once. "$$" is the
  // shell's own process id, so the signal ends the job itself.
  const Case cases[] = {
      {"both streams in the log", {"sh", "-c", "echo done; echo oops >&2"}, "", "done\noops\n"},
      {"arguments as written, no shell", {"printf", "[%s]\\n", "a b", "$HOME", ""}, "", "[a b]\n[$HOME]\n[]\n"},
      {"no input", {"sh", "-c", "cat; echo read all"}, "", "read all\n"},
      {"exit status", {"sh", "-c", "echo partial; exit 3"}, "exit status 3", "partial\n"},
      {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, "signal: terminated", ""},
      {"program not found",
       {"no-such-job-program", "x"},
       "no program \"no-such-job-program\" in the search path (PATH)",
       ""},
      {"empty program name", {""}, "no program \"\" in the search path (PATH)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text is longer than any new output, so a log that was not emptied would show its
    // tail. The cases whose program is not found expect an empty log: it is emptied even when
    // nothing starts.
    testing::WriteFileOrDie(JobLogPath(), "left by the previous job, longer than the new output\n");
    const base::Status ran = launchJob(c.command);
    if (c.error.empty()) {
      EXPECT_TRUE(ran) << ran.error().message();
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().message(), c.error);
    }
    EXPECT_EQ(testing::ReadFileOrDie(JobLogPath()), c.log);
  }
}

TEST_F(JobTest, NewJobLogIsReadableAndWritableByAll) {
  // The mask takes bits away from a new file's mode, 0666 becoming 0644 under 022, so it is
  // cleared to see the mode as requested. It belongs to the whole process and is put back before
  // an assertion can end the test.
  const mode_t mask = ::umask(0);
  const base::Status ran = launchJob({"true"});
  ::umask(mask);
  ASSERT_TRUE(ran);
  struct stat info;
  ASSERT_EQ(::stat(JobLogPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666);
}

// A list without elements throws, while {""} names an empty program and comes back as an ordinary
// error.
TEST_F(JobTest, EmptyJobIsAFault) { EXPECT_THROW((void)launchJob({}), EmptyJobFault); }

TEST_F(JobTest, JobDoesNotRunWithoutItsLog) {
  // Opening a directory for writing fails, which stands for a log that cannot be opened.
  ASSERT_EQ(::mkdir(JobLogPath().c_str(), 0755), 0);
  const std::string marker = util::PrefixPath("job-test.marker");
  const base::Status ran = launchJob({"touch", marker});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "open " + JobLogPath() + ": is a directory");
  // The job would have created the marker, so its absence shows that nothing ran.
  EXPECT_FALSE(testing::FileExists(marker));
}

}  // namespace
}  // namespace quenmar::watchdog
