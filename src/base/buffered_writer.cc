/*
 * Gathers small writes in a fixed array and passes them to WriteAll in blocks of kSize bytes.
 * Write fills the array and calls Flush when it is full; both share the fill count and the stored
 * failure. The class has no destructor that flushes, so the caller must end with Flush.
 */
#include "base/buffered_writer.h"

#include <cstring>

#include "base/files.h"

namespace quenmar::base {

Status BufferedWriter::Write(std::string_view data) {
  if (failure_) return std::unexpected(*failure_);
  while (!data.empty()) {
    const std::size_t room = kSize - used_;
    // The direct path needs an empty buffer, or the new bytes would overtake the waiting ones.
    // With 100 bytes waiting, a write of 5000 first copies 3996, flushes, then buffers the other
    // 1004.
    if (used_ == 0 && data.size() >= kSize) {
      // A large write goes straight to the file.
      Status written = WriteAll(fd_, data, path_);
      if (!written) {
        failure_ = written.error();
        return written;
      }
      return Ok();
    }
    const std::size_t n = data.size() < room ? data.size() : room;
    std::memcpy(buffer_.data() + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
    // Emptying a full buffer at once keeps `room` above zero in the next round; otherwise the loop
    // would copy nothing and not end.
    if (used_ == kSize) {
      Status flushed = Flush();
      if (!flushed) return flushed;
    }
  }
  return Ok();
}

Status BufferedWriter::Flush() {
  if (failure_) return std::unexpected(*failure_);
  if (used_ == 0) return Ok();
  Status written = WriteAll(fd_, std::string_view(buffer_.data(), used_), path_);
  if (!written) {
    failure_ = written.error();
    return written;
  }
  used_ = 0;
  return Ok();
}

}  // namespace quenmar::base
