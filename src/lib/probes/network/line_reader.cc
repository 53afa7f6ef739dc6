/*
 * Cuts the bytes of a descriptor into lines, with begin_ to end_ marking the unread part of the
 * buffer. A line that lies whole in the buffer is returned as a view into it; one that spans reads
 * is gathered in long_line_. Reset must come before the first ReadLine.
 */
#include "lib/probes/network/line_reader.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "base/eintr.h"

namespace quenmar::lib::probes::network {

LineReader::LineReader(std::size_t size) : buffer_(new char[size]), size_(size) {}

void LineReader::Reset(int fd) {
  fd_ = fd;
  begin_ = end_ = 0;
}

bool LineReader::Fill() {
  begin_ = end_ = 0;
  const ssize_t n = base::RetryOnEintr([&] { return ::read(fd_, buffer_.get(), size_); });
  if (n <= 0) return false;
  end_ = static_cast<std::size_t>(n);
  return true;
}

bool LineReader::ReadLine(std::string_view& line) {
  long_line_.clear();
  for (;;) {
    if (begin_ == end_ && !Fill()) return false;
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const void* feed = std::memchr(start, '\n', available);
    if (feed != nullptr) {
      const std::size_t length = static_cast<const char*>(feed) - start + 1;
      begin_ += length;
      if (long_line_.empty()) {
        line = std::string_view(start, length);
      } else {
        long_line_.append(start, length);
        line = long_line_;
      }
      return true;
    }
    // With 8 bytes, "abcdef\nghijklmn\n" leaves "g" here, and the next read brings the rest.
    long_line_.append(start, available);
    begin_ = end_;
  }
}

}  // namespace quenmar::lib::probes::network
