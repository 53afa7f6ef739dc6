#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenmar::lib::probes {

// Reads small statistics files into a buffer that is kept from one read to
// the next. The kernel hands over such a file whole in one read when the
// buffer has room, so a read that does not fill the buffer is taken as the
// end of the file; a full one makes the buffer grow and reading go on, up
// to 1 MiB: a longer file (or first line) fails with "read <path>: file too
// large". A FIFO is opened without waiting for a writer.
class FileBuffer {
 public:
  // The whole content; valid until the next read. Fails with
  // "open <path>: <reason>" or "read <path>: <reason>".
  base::Result<std::string_view> Read(const std::string& path);

  // The content up to, not including, the first line feed.
  base::Result<std::string_view> ReadFirstLine(const std::string& path);

 private:
  base::Result<std::string_view> ReadUntil(const std::string& path, bool firstLine);

  std::vector<char> data_;
};

// Splits `text` at runs of white space, like a fields split: empty fields
// are never produced.
class Fields {
 public:
  explicit Fields(std::string_view text) : rest_(text) {}
  // The next field, or false at the end.
  bool Next(std::string_view& field);

 private:
  std::string_view rest_;
};

}  // namespace quenmar::lib::probes
