/*
 * Exercises ProcFiles against the real /proc, with a live child process for the per-process files
 * and /proc/meminfo and /proc/uptime for the system-wide ones. The process tests go through a
 * listing first, because stat and statm are handed out only for a process that the latest listing
 * found matching, and then count the kept descriptors. The system tests need no listing: a default
 * ProcFiles has a budget of 0, which limits processes' files alone.
 */
#include "lib/procfs/proc_files.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "testing/named_process.h"
#include "testing/temp_dir.h"

namespace quenmar::lib::procfs {
namespace {

using quenmar::testing::NamedProcess;
using quenmar::testing::TempDir;
using ::testing::StartsWith;

// One listing of /proc that finds `pid` matching (and lists nothing else).
void ListMatching(ProcFiles& files, pid_t pid) {
  const base::FileDescriptor proc = base::OpenAt(AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(proc.valid());
  const std::string path = std::to_string(pid) + "/cmdline";
  char buffer[64];
  files.StartListing();
  // Must come before MarkMatched, which acts on the process of the latest read. A fatal failure
  // here returns from this helper only; the calling test goes on.
  ASSERT_GT(files.ReadCommandLine(proc.get(), path.c_str(), pid, buffer), 0);
  files.MarkMatched();
  files.EndListing(true);
}

class ProcFilesProcessTest : public ::testing::Test {
 protected:
  // Members are built before SetUp, so a failure recorded while the child was being started ends
  // the test here, before its body.
  void SetUp() override { ASSERT_FALSE(HasFailure()); }

  NamedProcess child_{"com.example.files"};
  std::string prefix_ = std::to_string(child_.pid()) + " (";
};

TEST_F(ProcFilesProcessTest, MatchedProcessKeepsItsStatAndStatm) {
  ProcFiles files("/proc", 10);
  ListMatching(files, child_.pid());
  for (int tick = 0; tick < 2; ++tick) {
    auto stat = files.ReadProcessFile("/proc", child_.pid(), ProcessFile::kStat);
    ASSERT_TRUE(stat.has_value());
    EXPECT_THAT(std::string(*stat), StartsWith(prefix_));
    // A child that has just started may still be mapping memory between
    // the two reads: compared once it holds still.
    const std::string statm_path = "/proc/" + std::to_string(child_.pid()) + "/statm";
    std::string kept;
    std::string fresh;
    // Both strings start empty and so equal; without `attempt == 0` the loop would compare
    // nothing. At most 99 pauses of 20 ms, about 2 s.
    for (int attempt = 0; attempt < 100 && (attempt == 0 || kept != fresh); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto statm = files.ReadProcessFile("/proc", child_.pid(), ProcessFile::kStatm);
      ASSERT_TRUE(statm.has_value());
      kept = std::string(*statm);
      fresh = base::ReadFile(statm_path).value_or("?");
    }
    EXPECT_EQ(kept, fresh);
  }
  // The command line, stat and statm: the second pass opened nothing more.
  EXPECT_EQ(files.KeptFilesOf(child_.pid()), 3u);
  EXPECT_EQ(files.KeptDescriptors(), 3u);

  // Listed but no longer matching: its stat and statm go.
  const base::FileDescriptor proc = base::OpenAt(AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY);
  const std::string path = std::to_string(child_.pid()) + "/cmdline";
  char buffer[64];
  files.StartListing();
  ASSERT_GT(files.ReadCommandLine(proc.get(), path.c_str(), child_.pid(), buffer), 0);
  // Without MarkMatched this listing closes two of the three files; the command line stays, as the
  // process was still listed.
  files.EndListing(true);
  EXPECT_EQ(files.KeptFilesOf(child_.pid()), 1u);
  EXPECT_FALSE(files.ReadProcessFile("/proc", child_.pid(), ProcessFile::kStat).has_value());

  // A listing cut short drops nothing; a complete one drops the unlisted.
  files.StartListing();
  files.EndListing(false);
  EXPECT_EQ(files.KeptFilesOf(child_.pid()), 1u);
  files.StartListing();
  files.EndListing(true);
  EXPECT_EQ(files.KeptDescriptors(), 0u);
}

// Where no kept file can answer, the caller is told to read the old way.
TEST_F(ProcFilesProcessTest, NoKeptFileOutsideTheTableOrTheBudget) {
  struct Case {
    std::string what;
    std::size_t budget;
    std::string root;
    bool listed;
  };
  // "/proc/self/.." leads to the same directory as "/proc" but is spelled differently, and is
  // refused. With a budget of 1 the command line takes the only descriptor; with 0 it is still
  // read, by open, read and close, so ListMatching passes.
  const Case cases[] = {
      {"another root", 10, "/proc/self/..", true},
      {"not listed", 10, "/proc", false},
      {"budget taken by the command line", 1, "/proc", true},
      {"no budget", 0, "/proc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcFiles files("/proc", c.budget);
    if (c.listed) ListMatching(files, child_.pid());
    EXPECT_FALSE(files.ReadProcessFile(c.root, child_.pid(), ProcessFile::kStat).has_value());
    EXPECT_LE(files.KeptDescriptors(), c.budget);
  }
}

TEST(ProcFilesSystemTest, KernelFileIsReadOncePerTick) {
  ProcFiles files;
  auto first = files.ReadSystemFile("/proc/meminfo");
  ASSERT_TRUE(first.has_value());
  EXPECT_THAT(std::string(*first), StartsWith("MemTotal:"));
  auto again = files.ReadSystemFile("/proc/meminfo");
  ASSERT_TRUE(again.has_value());
  // Equal text could also come from two reads; the same address shows that the buffer was shared.
  EXPECT_EQ(again->data(), first->data()) << "the tick's text, shared";
  EXPECT_EQ(*again, *first);

  // /proc/uptime moves on every hundredth of a second: a new tick reads it
  // again, through the same descriptor.
  auto uptime = files.ReadSystemFile("/proc/uptime");
  ASSERT_TRUE(uptime.has_value());
  const std::string before(*uptime);
  bool changed = false;
  for (int tick = 0; tick < 1000 && !changed; ++tick) {
    ::usleep(1000);
    files.NewTick();
    auto now = files.ReadSystemFile("/proc/uptime");
    ASSERT_TRUE(now.has_value());
    changed = *now != before;
  }
  EXPECT_TRUE(changed);
}

TEST(ProcFilesSystemTest, OrdinaryOrMissingFileIsLeftToTheOldWay) {
  TempDir dir;
  // Begins like the real meminfo, so the refusal comes from where the file lies, not from its
  // text.
  const std::string copy = dir.WriteFile("meminfo", "MemTotal: 1 kB\n");
  ProcFiles files;
  EXPECT_FALSE(files.ReadSystemFile(copy).has_value());
  EXPECT_FALSE(files.ReadSystemFile(dir.Path("missing")).has_value());
}

}  // namespace
}  // namespace quenmar::lib::procfs
