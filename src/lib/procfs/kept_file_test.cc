#include "lib/procfs/kept_file.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "testing/named_process.h"

namespace quenmar::lib::procfs {
namespace {

using quenmar::testing::NamedProcess;
using namespace std::string_view_literals;

std::string ReadText(const KeptFile& file) {
  char buffer[256];
  const ssize_t got = file.Read(buffer);
  EXPECT_GE(got, 0) << "errno " << errno;
  return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
}

std::string CmdlinePath(pid_t pid) { return "/proc/" + std::to_string(pid) + "/cmdline"; }

// What the table relies on, against the kernel: a kept descriptor reads
// the process's text anew at each read from the start, and fails once the
// process has ended and been reaped.
TEST(KeptFileTest, ReadsTheProcessAnewUntilItIsReaped) {
  std::optional<NamedProcess> child;
  child.emplace("com.example.kept");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const KeptFile file = KeptFile::Open(AT_FDCWD, CmdlinePath(child->pid()).c_str());
  ASSERT_TRUE(file.valid());
  for (int read = 0; read < 3; ++read)
    EXPECT_EQ(ReadText(file),
              "com.example.kept\0"
              "60\0"sv);

  child.reset();  // killed and reaped
  char buffer[64];
  EXPECT_EQ(file.Read(buffer), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(KeptFileTest, FailedOpenKeepsNothing) {
  const KeptFile file = KeptFile::Open(AT_FDCWD, "/proc/0/cmdline");
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(errno, ENOENT);
}

TEST(KeptFileTest, MoveHandsTheDescriptorOver) {
  KeptFile first = KeptFile::Open(AT_FDCWD, "/proc/self/stat");
  ASSERT_TRUE(first.valid());
  const int fd = first.fd();
  KeptFile second = std::move(first);
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(second.fd(), fd);
  second.Close();
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed once, at Close";
}

}  // namespace
}  // namespace quenmar::lib::procfs
