#include "lib/probes/proc_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/eintr.h"
#include "base/error.h"
#include "base/files.h"

namespace quenmar::lib::probes {
namespace {

constexpr std::size_t kInitialSize = 4096;
// The statistics files read here are a few KiB; a larger one is not what
// it claims to be (HOST_PROC may point anywhere, at a FIFO or an endless
// file) and is refused rather than read into memory without end.
constexpr std::size_t kMaxSize = 1 << 20;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

base::Result<std::string_view> FileBuffer::Read(const std::string& path) { return ReadUntil(path, false); }

base::Result<std::string_view> FileBuffer::ReadFirstLine(const std::string& path) { return ReadUntil(path, true); }

base::Result<std::string_view> FileBuffer::ReadUntil(const std::string& path, bool firstLine) {
  if (data_.empty()) data_.resize(kInitialSize);
  // Without a writer, a FIFO opened without O_NONBLOCK would block the
  // open; with it, an empty FIFO reads as an empty file. Regular and proc
  // files ignore the flag.
  auto opened = base::Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  QUENMAR_RETURN_IF_ERROR(opened);
  const base::FileDescriptor file = std::move(*opened);

  std::size_t used = 0;
  for (;;) {
    const ssize_t n = base::RetryOnEintr([&] { return ::read(file.get(), data_.data() + used, data_.size() - used); });
    if (n < 0) return std::unexpected(base::PathError("read", path, errno));
    const std::size_t start = used;
    used += static_cast<std::size_t>(n);
    if (firstLine) {
      const void* newline = std::memchr(data_.data() + start, '\n', used - start);
      if (newline != nullptr) {
        return std::string_view(data_.data(), static_cast<const char*>(newline) - data_.data());
      }
    }
    if (n == 0 || used < data_.size()) break;
    if (data_.size() >= kMaxSize) {
      // Full at the limit: only the end of the file right here is fine.
      char extra;
      const ssize_t more = base::RetryOnEintr([&] { return ::read(file.get(), &extra, 1); });
      if (more == 0) break;
      return std::unexpected(base::PathError("read", path, more < 0 ? errno : EFBIG));
    }
    data_.resize(std::min(data_.size() * 2, kMaxSize));
  }
  return std::string_view(data_.data(), used);
}

bool Fields::Next(std::string_view& field) {
  std::size_t i = 0;
  while (i < rest_.size() && IsSpace(rest_[i])) ++i;
  if (i == rest_.size()) {
    rest_ = {};
    return false;
  }
  std::size_t end = i;
  while (end < rest_.size() && !IsSpace(rest_[end])) ++end;
  field = rest_.substr(i, end - i);
  rest_.remove_prefix(end);
  return true;
}

}  // namespace quenmar::lib::probes
