/*
 * Runs the file helpers against real files, links, sockets and pipes and checks what ends up on
 * disk, often down to the exact failure text. The fixture gives each test its own temporary
 * directory and a fixed umask, which some tests clear to see the mode the helper itself asks for.
 * Whole-file replacement is checked from both sides: the old content stays until the new one is in
 * place, and no ".new" file remains. The later tests drive ReadAt over different kinds of
 * descriptor, then BufferedWriter on top of an opened file.
 */
#include "base/files.h"

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/buffered_writer.h"
#include "testing/temp_dir.h"

namespace quenmar::base {
namespace {

using quenmar::testing::ReadFileOrDie;
using quenmar::testing::TempDir;

// Keeps the permission, set-id and sticky bits and drops the file type. stat follows links, so the
// path of a link yields the mode of its target.
mode_t Permissions(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class FilesTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the previous one is saved here and put back in
  // TearDown; otherwise it would leak into later tests.
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }
  TempDir dir_;
  mode_t old_mask_;
};

TEST_F(FilesTest, CreateOrEmptyCutsExistingContentAndCreates0666) {
  const std::string existing = dir_.WriteFile("existing", "old content");
  auto file = OpenCreateOrEmpty(existing);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(ReadFileOrDie(existing), "");

  ::umask(0);
  // With the mask cleared, the mode on disk is the one given at creation. Under 022, a request for
  // 0666 would show up as 0644.
  const std::string fresh = dir_.Path("fresh");
  ASSERT_TRUE(OpenCreateOrEmpty(fresh).has_value());
  EXPECT_EQ(Permissions(fresh), 0666u);
}

TEST_F(FilesTest, ReplaceWholeWritesExactlyTheContent) {
  // The old content is longer than the new one, so overwriting without cutting would leave a
  // visible tail.
  const std::string path = dir_.WriteFile("status", "running-and-longer");
  ASSERT_TRUE(WriteFileReplace(path, "clean").has_value());
  EXPECT_EQ(ReadFileOrDie(path), "clean");

  ::umask(0);
  const std::string fresh = dir_.Path("duration");
  ASSERT_TRUE(WriteFileReplace(fresh, "1m30.25s").has_value());
  // No mask is in force here, so the missing write bits for group and others come from
  // WriteFileReplace itself.
  EXPECT_EQ(Permissions(fresh), 0644u);
}

// A disk that fills up while a status word is written: the file keeps its
// old word rather than being left empty or cut. The file size limit stands
// in for the full disk (with SIGXFSZ ignored, a write past it fails).
TEST_F(FilesTest, ReplaceWholeKeepsTheOldContentWhenTheWriteFails) {
  const std::string path = dir_.WriteFile("test.status", "clean");
  // Limit 0 refuses the first byte; limit 3 lets through "run" of the seven bytes of "running", so
  // a partly successful write is covered too.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{3}}) {
    // The limit and the ignored signal apply to a whole process, and an unprivileged process
    // cannot raise a lowered hard limit again, so a child takes them on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit small{limit, limit};
      // _exit skips the destructors and exit handlers inherited from the parent. Status 2 marks a
      // failed setup, which the parent tells apart from 1, the expected write failure.
      if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
      ::_exit(WriteFileReplace(path, "running").has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to compare, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "limit " << limit;
    EXPECT_EQ(ReadFileOrDie(path), "clean") << "limit " << limit;
    EXPECT_FALSE(quenmar::testing::FileExists(path + ".new")) << "limit " << limit;
  }
  // The parent has no such limit, so the same call now goes through, which also shows that the
  // failed attempts left nothing in its way.
  ASSERT_TRUE(WriteFileReplace(path, "running").has_value());
  EXPECT_EQ(ReadFileOrDie(path), "running");
}

TEST_F(FilesTest, ReplacementFileLeavesNothingUntilCommitted) {
  const std::string path = dir_.WriteFile("dumpsys.sh", "old");
  // A leftover of an interrupted replacement does not stand in the way.
  dir_.WriteFile("dumpsys.sh.new", "leftover");
  {
    // The inner scope ends without Commit, so destroying the object has to discard "dropped"
    // together with its side file.
    auto file = ReplacementFile::Create(path, 0644);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(WriteAll(file->fd(), "dropped", path).has_value());
  }
  EXPECT_EQ(ReadFileOrDie(path), "old");
  EXPECT_FALSE(quenmar::testing::FileExists(path + ".new"));

  auto file = ReplacementFile::Create(path, 0644);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(WriteAll(file->fd(), "new", path).has_value());
  // The bytes are already written through the descriptor, yet the path still shows the old
  // content: only Commit makes them visible there.
  EXPECT_EQ(ReadFileOrDie(path), "old");
  ASSERT_TRUE(file->Commit().has_value());
  EXPECT_EQ(ReadFileOrDie(path), "new");
  EXPECT_FALSE(quenmar::testing::FileExists(path + ".new"));
}

// A link planted at one of the agent's files is never written through: the
// opens fail, and a whole replacement puts a file of its own in the link's
// place.
TEST_F(FilesTest, WritesNeverFollowALinkAtTheEndOfThePath) {
  const std::string target = dir_.WriteFile("target", "precious");
  // 0600 differs from the 0644 a replacement gives, so a mode change reaching the target would
  // show below.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<bool(const std::string&)> write;
  } cases[] = {
      {"create-or-empty", [](const std::string& path) { return OpenCreateOrEmpty(path).has_value(); }},
      {"append", [](const std::string& path) { return OpenAppend(path).has_value(); }},
  };
  for (const auto& c : cases) {
    // Each opener gets a link of its own, named after the case. Checking the target's content
    // catches an open that reports failure but has already emptied the file.
    const std::string link = dir_.Path(std::string("link-") + c.name);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(c.write(link)) << c.name;
    EXPECT_EQ(ReadFileOrDie(target), "precious") << c.name;
  }
  // Reuses the link that the loop left behind for the append case.
  auto refused = OpenCreateOrEmpty(dir_.Path("link-append"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "open " + dir_.Path("link-append") + ": too many levels of symbolic links");

  const std::string link = dir_.Path("test.status");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Replacement succeeds where the opens fail, because it swaps the directory entry and leaves the
  // file behind the link alone.
  ASSERT_TRUE(WriteFileReplace(link, "clean").has_value());
  EXPECT_EQ(ReadFileOrDie(target), "precious");
  EXPECT_EQ(Permissions(target), 0600u);
  EXPECT_EQ(ReadFileOrDie(link), "clean");
  struct stat info;
  // lstat looks at the entry itself. stat would report a regular file even if the link were still
  // there, since its target is one.
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(FilesTest, MissingDirectoryFailsWithPathAndSystemText) {
  const std::string path = dir_.Path("missing/probe.log");
  auto file = OpenCreateOrEmpty(path);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "open " + path + ": no such file or directory");
  // Replacement fails as well, and neither call may create the missing directory on the way.
  EXPECT_FALSE(WriteFileReplace(path, "x").has_value());
  EXPECT_FALSE(quenmar::testing::FileExists(dir_.Path("missing")));
}

TEST_F(FilesTest, ReadFileReadsBeyondOneBuffer) {
  // 100,000 bytes exceed even a 64 KiB buffer, so the content has to be gathered from several
  // reads.
  const std::string content(100'000, 'x');
  const std::string path = dir_.WriteFile("big", content);
  auto read = ReadFile(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, content);
}

TEST_F(FilesTest, ReadAtReadsAFileLargerThanTheBufferPieceByPiece) {
  std::string content(10'000, '\0');
  // The letters repeat every 26 bytes and 4096 is no multiple of 26, so a piece read from the
  // wrong offset would not match.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string path = dir_.WriteFile("big", content);
  auto file = OpenReadOnly(path);
  ASSERT_TRUE(file.has_value());

  char buffer[4096];
  std::string read;
  // 10,000 bytes arrive as 4096, 4096 and 1808. ReadAt returns less than a full buffer only at the
  // end, so the short third piece stops the loop.
  for (off_t offset = 0;; offset += sizeof buffer) {
    auto n = ReadAt(file->get(), buffer, offset, path);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    read.append(buffer, *n);
    if (*n < sizeof buffer) break;
  }
  EXPECT_EQ(read, content);
  // Past the end: nothing, and no failure.
  auto past = ReadAt(file->get(), buffer, 20'000, path);
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(*past, 0u);
}

TEST_F(FilesTest, ReadAtGoesOnAfterShortReadsUntilTheEnd) {
  // Each read of a packet socket returns one packet: two reads for the two.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  const FileDescriptor reader(fds[0]);
  FileDescriptor writer(fds[1]);
  ASSERT_EQ(::write(writer.get(), "abc", 3), 3);
  ASSERT_EQ(::write(writer.get(), "defg", 4), 4);
  // Closing the write end lets the reader see the end after the second packet; with it open, a
  // further read would block.
  writer.Close();

  char buffer[16];
  // Sockets cannot be read at an offset, hence kCurrentPosition. The 3 and 4 bytes leave room in
  // the 16-byte buffer, so ReadAt has to go on until a read returns nothing.
  auto n = ReadAt(reader.get(), buffer, kCurrentPosition, "socket");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(std::string_view(buffer, *n), "abcdefg");
}

TEST_F(FilesTest, ReadAtStopsWhenTheBufferIsFull) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const FileDescriptor reader(fds[0]);
  const FileDescriptor writer(fds[1]);
  ASSERT_EQ(::write(writer.get(), "abcdef", 6), 6);

  // The writer stays open: a read beyond the four bytes would block.
  char buffer[4];
  auto n = ReadAt(reader.get(), buffer, kCurrentPosition, "pipe");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string_view(buffer, *n), "abcd");

  // A pipe has no offsets.
  auto at = ReadAt(reader.get(), buffer, 0, "pipe");
  ASSERT_FALSE(at.has_value());
  EXPECT_EQ(at.error().message(), "read pipe: illegal seek");
}

TEST_F(FilesTest, IsMissingDoesNotFollowLinks) {
  const std::string link = dir_.Path("dangling");
  ASSERT_EQ(::symlink("/nonexistent/target", link.c_str()), 0);
  // The link exists although its target does not; a check that followed it would call the path
  // missing.
  EXPECT_FALSE(IsMissing(link));
  EXPECT_TRUE(IsMissing(dir_.Path("nothing")));
}

TEST_F(FilesTest, BufferedWriterHoldsBytesUntilFullOrFlushed) {
  const std::string path = dir_.Path("results");
  auto file = OpenCreateOrEmpty(path);
  ASSERT_TRUE(file.has_value());
  BufferedWriter writer(file->get(), path);
  ASSERT_TRUE(writer.Write("header\n").has_value());
  EXPECT_EQ(ReadFileOrDie(path), "");
  // With the 7 bytes of the header this makes 5007, more than one buffer. One full buffer reaches
  // the file and the rest waits for Flush.
  const std::string row(5000, 'r');
  ASSERT_TRUE(writer.Write(row).has_value());
  EXPECT_EQ(ReadFileOrDie(path).size(), BufferedWriter::kSize);
  ASSERT_TRUE(writer.Flush().has_value());
  EXPECT_EQ(ReadFileOrDie(path), "header\n" + row);
}

TEST_F(FilesTest, BufferedWriterKeepsItsFirstFailure) {
  const std::string path = dir_.WriteFile("readonly", "");
  auto file = OpenReadOnly(path);
  ASSERT_TRUE(file.has_value());
  BufferedWriter writer(file->get(), path);
  // Succeeds on a read-only descriptor because the bytes only go to the buffer; the kernel refuses
  // them at Flush.
  ASSERT_TRUE(writer.Write("row\n").has_value());
  auto flushed = writer.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message(), "write " + path + ": bad file descriptor");
  // These few bytes would fit in the buffer, but a writer that has failed reports its first error
  // again instead of accepting more.
  auto again = writer.Write("more\n");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), flushed.error());
}

}  // namespace
}  // namespace quenmar::base
