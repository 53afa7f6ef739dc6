#pragma once

// Reads a file descriptor line by line through one buffer made once, so
// that re-reading the same file at every tick allocates nothing.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quenmar::lib::probes::network {

class LineReader {
 public:
  explicit LineReader(std::size_t size = 4096);

  // Forgets whatever is buffered; the next line is read from `fd`'s current
  // position.
  void Reset(int fd);

  // The next line, with its line feed. False at the end of the file or on a
  // read failure; a last piece without a line feed is dropped. The view
  // stays valid until the next call.
  bool ReadLine(std::string_view& line);

 private:
  bool Fill();

  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  int fd_ = -1;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // A line longer than the buffer is gathered here; its capacity is kept.
  std::string long_line_;
};

}  // namespace quenmar::lib::probes::network
