/*
 * Runs Logger with a fixed clock against real files, a socket pair and a device that refuses
 * writes, and compares the bytes that arrive with the exact lines expected. The clock fixes the
 * moment and TZ the form in which it is written, so both must be set before a line is made. Zones
 * are therefore tried in forked children, while the fixture settles on UTC for its tests. Where a
 * line is lost, the note captured from standard error is compared instead.
 */
#include "monitoring/logger.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::monitoring {
namespace {

using quenmar::testing::CaptureFd;
using quenmar::testing::ReadFileOrDie;
using quenmar::testing::TempDir;

// 2021-06-01 14:03:59.750 UTC.
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1622556239750));
}

// A failed open counts as a test failure and yields null. EXPECT is used because gtest's ASSERT
// macros return void, which does not compile in a function with a result.
std::unique_ptr<Logger> OpenOrDie(const std::string& path) {
  auto logger = Logger::Open(path, FixedNow);
  EXPECT_TRUE(logger) << logger.error().message();
  return logger ? std::move(*logger) : nullptr;
}

// The local time depends on TZ, which is read once per process: each zone
// is tried in a child of its own.
TEST(LoggerTest, WritesLocalTimeOfTheProcessZone) {
  // POSIX writes zones with the sign reversed: IST-5:30 lies east of UTC, so 14:03 becomes 19:33
  // with +05:30, and NST3:30 lies west, so it becomes 10:33 with -03:30. An offset of zero is
  // written as Z.
  const struct {
    const char* tz;  // nullptr: unset
    const char* time;
  } cases[] = {
      {"UTC0", "2021-06-01T14:03:59Z"},
      {nullptr, "2021-06-01T14:03:59Z"},
      {"IST-5:30", "2021-06-01T19:33:59+05:30"},
      {"NST3:30", "2021-06-01T10:33:59-03:30"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Path("monitoring.log");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.tz != nullptr) {
        ::setenv("TZ", c.tz, 1);
      } else {
        // No zone configured at all: neither TZ nor a zone file is read.
        ::setenv("TZ", "", 1);
      }
      ::tzset();
      auto logger = Logger::Open(path, FixedNow);
      // Leaving through _exit skips the destructors and exit handlers the child inherited, among
      // them that of dir, which the parent still needs. Status 2 marks a failed open.
      if (!logger) ::_exit(2);
      (*logger)->Info("Monitoring mode launch");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFileOrDie(path), "time=\"" + std::string(c.time) + "\" level=info msg=\"Monitoring mode launch\"\n")
        << (c.tz ? c.tz : "(unset)");
  }
}

// The clock and the zone are both fixed, so the lines expected here share one prefix_ and can be
// compared whole.
class LoggerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  const std::string prefix_ = "time=\"2021-06-01T14:03:59Z\" ";
  TempDir dir_;
};

TEST_F(LoggerFileTest, LevelsFormatsAndEmptyMessages) {
  const std::string path = dir_.Path("monitoring.log");
  auto logger = OpenOrDie(path);
  ASSERT_NE(logger, nullptr);
  logger->Info("Monitoring mode launch");
  logger->Error("Could not start: 100% {} done");
  logger->Infof("Stop broadcast sent with step name {}", std::string("end\n"));
  logger->Errorf("Test error: {}", base::Error("Exit code error: 1"));
  logger->Infof("monitoring_{}", 1622556239123LL);
  // An empty message leaves out the msg key altogether, whether it is fixed or the result of a
  // format.
  logger->Info("");
  logger->Errorf("{}", "");
  EXPECT_EQ(ReadFileOrDie(path), prefix_ + "level=info msg=\"Monitoring mode launch\"\n" + prefix_ +
                                     "level=error msg=\"Could not start: 100% {} done\"\n" + prefix_ +
                                     "level=info msg=\"Stop broadcast sent with step name end\\n\"\n" + prefix_ +
                                     "level=error msg=\"Test error: Exit code error: 1\"\n" + prefix_ +
                                     "level=info msg=monitoring_1622556239123\n" + prefix_ + "level=info\n" + prefix_ +
                                     "level=error\n");
}

TEST_F(LoggerFileTest, OpeningEmptiesTheFileAndCreatesItWith0666) {
  const std::string path = dir_.Path("monitoring.log");
  // With a zero umask the file keeps the very bits asked for; under a mask of 022 it would come
  // out as 0644.
  const mode_t old_mask = ::umask(0);
  OpenOrDie(path)->Info("first run");
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  auto second = OpenOrDie(path);
  EXPECT_EQ(ReadFileOrDie(path), "");
  second->Info("x");
  EXPECT_EQ(ReadFileOrDie(path), prefix_ + "level=info msg=x\n");
}

TEST_F(LoggerFileTest, OpenFailureIsReturned) {
  const std::string path = dir_.Path("missing/monitoring.log");
  const auto logger = Logger::Open(path);
  ASSERT_FALSE(logger);
  EXPECT_EQ(logger.error().message(), "open " + path + ": no such file or directory");
}

// Every line reaches the file in a single write: on a packet socket each
// write arrives as one packet.
TEST_F(LoggerFileTest, OneWritePerLine) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  base::FileDescriptor reader(fds[0]);
  Logger logger(base::FileDescriptor(fds[1]), "socket", FixedNow);
  // The long line sits between two short ones: the logger reuses one buffer, so leftovers of it
  // would show up in the third packet.
  const std::string long_message(3000, 'x');
  logger.Info("a b");
  logger.Errorf("{} {}", long_message, "tail");
  logger.Info("");
  const std::vector<std::string> want = {
      prefix_ + "level=info msg=\"a b\"\n",
      prefix_ + "level=error msg=\"" + long_message + " tail\"\n",
      prefix_ + "level=info\n",
  };
  for (const std::string& line : want) {
    // A receive drops what does not fit its buffer. The longest line is about 3050 bytes, so 8192
    // keeps it whole.
    std::string packet(8192, '\0');
    const ssize_t n = ::recv(reader.get(), packet.data(), packet.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    packet.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(packet, line);
  }
}

TEST_F(LoggerFileTest, LinesOfSeveralThreadsNeverInterleave) {
  const std::string path = dir_.Path("monitoring.log");
  auto logger = OpenOrDie(path);
  ASSERT_NE(logger, nullptr);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      const std::string filler(100 + t * 50, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) logger->Infof("thread {} line {} {}", t, i, filler);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string content = ReadFileOrDie(path);
  // Threads may take turns in any order, but the lines of one thread must keep theirs: next[t] is
  // the line number due from thread t.
  std::vector<int> next(kThreads, 0);
  std::size_t begin = 0;
  int count = 0;
  while (begin < content.size()) {
    const std::size_t end = content.find('\n', begin);
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(begin, end - begin + 1);
    begin = end + 1;
    ++count;
    // That text with its trailing blank is 23 characters long, so the character at this index is
    // the thread number, a single digit while kThreads is at most 10.
    const int t = line[prefix_.size() + 23] - '0';  // after level=info msg="thread
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    const std::string want = prefix_ + "level=info msg=\"thread " + std::to_string(t) + " line " +
                             std::to_string(next[t]++) + " " + std::string(100 + t * 50, 'a' + t) + "\"\n";
    ASSERT_EQ(line, want);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LoggerFileTest, FailedWriteIsNotedOnStandardError) {
  // This Linux device opens normally but refuses each write for lack of space. Both calls below
  // still return, and each leaves its own note.
  auto logger = OpenOrDie("/dev/full");
  ASSERT_NE(logger, nullptr);
  CaptureFd err(STDERR_FILENO);
  logger->Info("lost line");
  logger->Error("another");
  EXPECT_EQ(err.Stop(),
            "Failed to write to log, write /dev/full: no space left on device\n"
            "Failed to write to log, write /dev/full: no space left on device\n");
}

TEST_F(LoggerFileTest, CloseEndsWritingToTheFile) {
  const std::string path = dir_.Path("monitoring.log");
  auto logger = OpenOrDie(path);
  ASSERT_NE(logger, nullptr);
  logger->Info("before");
  EXPECT_GE(logger->fd(), 0);
  ASSERT_TRUE(logger->Close());
  EXPECT_EQ(logger->fd(), -1);

  // The freed descriptor number now belongs to another file, which must not
  // receive the logger's lines.
  const std::string other = dir_.Path("other");
  // A new descriptor takes the lowest free number, which is normally the one just closed.
  auto reused = base::OpenCreateOrEmpty(other);
  ASSERT_TRUE(reused);
  CaptureFd err(STDERR_FILENO);
  logger->Info("after");
  EXPECT_EQ(err.Stop(), "Failed to write to log, write " + path + ": file already closed\n");
  EXPECT_EQ(ReadFileOrDie(other), "");
  EXPECT_EQ(ReadFileOrDie(path), prefix_ + "level=info msg=before\n");

  // A second Close must report an error and leave the number alone, since it may now belong to
  // reused.
  const base::Status again = logger->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "close " + path + ": file already closed");
}

TEST(OpenMonitoringLogTest, UsesTheWorkDirectory) {
  const std::string path = util::PrefixPath("monitoring.log");
  ASSERT_TRUE(base::WriteFileReplace(path, "left from an earlier run\n"));
  auto logger = OpenMonitoringLog(FixedNow);
  ASSERT_TRUE(logger) << logger.error().message();
  EXPECT_EQ(ReadFileOrDie(path), "");
  EXPECT_EQ((*logger)->path(), path);
  (*logger)->Info("x");
  // Only the end is compared: this test sets no TZ itself, so the written time depends on the zone
  // of the process.
  EXPECT_THAT(ReadFileOrDie(path), ::testing::EndsWith(" level=info msg=x\n"));
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace quenmar::monitoring
