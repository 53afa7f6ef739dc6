#include "lib/probes/proc_file.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::probes {
namespace {

using quenmar::testing::TempDir;

// HOST_PROC may point at anything: a file that never ends (here a sparse
// file of 64 GiB, read as zero bytes without a line feed) is refused after
// a bounded read instead of filling the memory.
TEST(FileBufferTest, AnEndlessFileIsRefusedAfterABoundedRead) {
  const TempDir dir;
  const std::string path = dir.WriteFile("stat", "");
  ASSERT_EQ(::truncate(path.c_str(), off_t{64} << 30), 0);
  FileBuffer buffer;
  for (const bool first_line : {false, true}) {
    auto read = first_line ? buffer.ReadFirstLine(path) : buffer.Read(path);
    ASSERT_FALSE(read.has_value()) << first_line;
    EXPECT_EQ(read.error().message(), "read " + path + ": file too large");
  }
  // Up to the limit, a file is still read whole.
  const std::string large(1 << 20, 'x');
  const std::string fits = dir.WriteFile("meminfo", large);
  auto read = buffer.Read(fits);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->size(), large.size());
  auto line = buffer.ReadFirstLine(dir.WriteFile("cpu", large.substr(1) + "\nmore"));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->size(), large.size() - 1);
}

// A FIFO with no writer would block a plain open for ever; it reads as an
// empty file.
TEST(FileBufferTest, AFifoWithoutWriterReadsEmptyAtOnce) {
  const TempDir dir;
  const std::string path = dir.Path("stat");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  FileBuffer buffer;
  auto read = buffer.Read(path);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, "");
  auto line = buffer.ReadFirstLine(path);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "");
}

}  // namespace
}  // namespace quenmar::lib::probes
