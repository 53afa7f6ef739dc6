#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenmar::base {

// A fixed-size write buffer over a file descriptor. Bytes reach the file
// when the buffer fills and on Flush. Once a write to the file has failed,
// every later Write and Flush returns that same failure.
class BufferedWriter {
 public:
  static constexpr std::size_t kSize = 4096;

  // `path` names the file in failure texts.
  BufferedWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Status Write(std::string_view data);
  Status Flush();

  // Bytes waiting in the buffer.
  std::size_t Buffered() const { return used_; }

 private:
  int fd_;
  std::string path_;
  std::array<char, kSize> buffer_;
  std::size_t used_ = 0;
  std::optional<Error> failure_;
};

}  // namespace quenmar::base
