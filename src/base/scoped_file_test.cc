/*
 * Checks that the owners of descriptors and directory streams close what they hold once, across
 * moves, release, Close and failed opens. The tests ask the kernel whether a descriptor number is
 * still open, so they must keep track of which numbers have been closed and reused.
 */
#include "base/scoped_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace quenmar::base {
namespace {

using quenmar::testing::TempDir;

// F_GETFD changes nothing and fails on a number that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Holds plain numbers and closes nothing, so each test must hand both ends to an owner or close
// them itself.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  int read_end;
  int write_end;
};

TEST(ScopedFileTest, AMovedFromDescriptorDoesNotCloseTheNumberAgain) {
  Pipe pipe;
  const FileDescriptor keep_write_end(pipe.write_end);
  int reused;
  {
    FileDescriptor source(pipe.read_end);
    {
      const FileDescriptor target(std::move(source));
      // Reading the moved-from object is intended: a move leaves it empty by contract.
      EXPECT_FALSE(source.valid());
      EXPECT_EQ(target.get(), pipe.read_end);
    }
    EXPECT_FALSE(IsOpen(pipe.read_end));
    // The lowest free number: the one just closed.
    reused = ::fcntl(pipe.write_end, F_DUPFD_CLOEXEC, 0);
    // The number must be in use again before `source` is destroyed. A second close by it would
    // then hit this new descriptor and be noticed below.
    ASSERT_EQ(reused, pipe.read_end);
  }
  EXPECT_TRUE(IsOpen(reused));
  ::close(reused);
}

TEST(ScopedFileTest, MoveAssignmentClosesWhatTheTargetHeld) {
  Pipe first;
  Pipe second;
  FileDescriptor target(first.read_end);
  {
    FileDescriptor source(second.read_end);
    // Closes the first pipe's read end and empties `source`, whose destruction then leaves the
    // second one open.
    target = std::move(source);
  }
  EXPECT_FALSE(IsOpen(first.read_end));
  EXPECT_TRUE(IsOpen(second.read_end));
  EXPECT_EQ(target.get(), second.read_end);
  target.reset();
  EXPECT_FALSE(IsOpen(second.read_end));
  ::close(first.write_end);
  ::close(second.write_end);
}

TEST(ScopedFileTest, ReleaseAndCloseLeaveNothingToCloseLater) {
  Pipe pipe;
  int released;
  {
    FileDescriptor file(pipe.read_end);
    released = file.release();
  }
  EXPECT_TRUE(IsOpen(released));
  ::close(released);

  FileDescriptor file(pipe.write_end);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(IsOpen(pipe.write_end));
  // Nothing is held any more, so this reports success without closing the number again.
  EXPECT_EQ(file.Close(), 0);
}

TEST(ScopedFileTest, DirectoryStreamClosesItsDescriptor) {
  TempDir dir;
  int fd;
  {
    auto stream = OpenDirectory(dir.path());
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    // The stream keeps ownership of this number; it is noted only to test it after the stream is
    // gone.
    fd = ::dirfd(stream->get());
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(ScopedFileTest, DirectoryStreamOverANonDirectoryFailsAndClosesTheDescriptor) {
  TempDir dir;
  const std::string path = dir.WriteFile("plain", "x");
  auto file = Open(path, O_RDONLY);
  ASSERT_TRUE(file.has_value());
  const int fd = file->get();
  // Ownership passes to OpenDirectory, which has to close the descriptor even though it fails.
  auto stream = OpenDirectory(std::move(*file), path);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().message(), "open " + path + ": not a directory");
  EXPECT_FALSE(IsOpen(fd));
}

TEST(ScopedFileTest, OpenAtFailsWithErrnoAndOpenWithTheText) {
  TempDir dir;
  // Cleared first so that ENOENT below can only come from this test's calls.
  errno = 0;
  const FileDescriptor missing = OpenAt(AT_FDCWD, dir.Path("missing").c_str(), O_RDONLY);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(errno, ENOENT);

  auto opened = Open(dir.Path("missing"), O_RDONLY);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "open " + dir.Path("missing") + ": no such file or directory");

  auto created = Open(dir.Path("new"), O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(created.has_value());
  // The caller did not pass O_CLOEXEC; Open sets it by itself.
  EXPECT_EQ(::fcntl(created->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

}  // namespace
}  // namespace quenmar::base
