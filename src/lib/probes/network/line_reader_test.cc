/*
 * Runs LineReader over small files with an 8-byte buffer, so that short literals already cross its
 * edge. ReadAll rewinds the file and collects its lines, and running it twice on one reader shows
 * that nothing is left over from the first pass.
 */
#include "lib/probes/network/line_reader.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::probes::network {
namespace {

// The seek moves the descriptor and Reset drops buffered bytes; a second pass needs both. Lines
// are copied because a view lasts only until the next call.
std::vector<std::string> ReadAll(LineReader& reader, int fd) {
  ::lseek(fd, 0, SEEK_SET);
  reader.Reset(fd);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.ReadLine(line)) lines.emplace_back(line);
  return lines;
}

TEST(LineReaderTest, LinesAcrossAndBeyondTheBuffer) {
  const std::string long_line = std::string(30, 'x') + "\n";
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"short lines", "a\nbc\n\n", {"a\n", "bc\n", "\n"}},
      {"line across two reads", "abcdef\nghijklmn\n", {"abcdef\n", "ghijklmn\n"}},
      {"line exactly the buffer", "1234567\n89\n", {"1234567\n", "89\n"}},
      {"line longer than the buffer", "a\n" + long_line + "b\n", {"a\n", long_line, "b\n"}},
      {"last piece without a line feed is dropped", "a\nbc", {"a\n"}},
      {"long last piece is dropped", "a\n" + std::string(30, 'y'), {"a\n"}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.WriteFile("file", c.content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LineReader reader(8);
    EXPECT_EQ(ReadAll(reader, fd), c.lines);
    // Read again from the start through the same reader.
    EXPECT_EQ(ReadAll(reader, fd), c.lines);
    ::close(fd);
  }
}

TEST(LineReaderTest, ReadFailureEndsTheLines) {
  LineReader reader(8);
  // Reading from descriptor -1 fails, which the caller sees just like the end of a file.
  reader.Reset(-1);
  std::string_view line;
  EXPECT_FALSE(reader.ReadLine(line));
}

}  // namespace
}  // namespace quenmar::lib::probes::network
