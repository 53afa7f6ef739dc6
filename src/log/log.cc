/*
 * Prints console lines through one gathering-write loop that both WriteLine forms and the header's
 * Logf end in. LogError writes a message to a file instead and turns back to Logf when opening or
 * writing fails, since it has no status to return.
 */
#include "log/log.h"

#include <cerrno>
#include <cstdlib>

#include <sys/uio.h>
#include <unistd.h>

#include "base/eintr.h"
#include "base/files.h"

namespace quenmar::log {

bool DebugEnabled() {
  // A local static is initialised under a guard, so threads may race to the first call.
  static const bool enabled = std::getenv("DEBUG") != nullptr;
  return enabled;
}

void WriteLine(std::string_view text) { WriteLine(std::string_view(), text); }

void WriteLine(std::string_view prefix, std::string_view text) {
  static const char kLineFeed = '\n';
  iovec parts[3] = {
      {const_cast<char*>(prefix.data()), prefix.size()},
      {const_cast<char*>(text.data()), text.size()},
      {const_cast<char*>(&kLineFeed), 1},
  };
  iovec* part = parts;
  int count = 3;
  while (count > 0) {
    const ssize_t n = base::RetryOnEintr([&] { return ::writev(STDOUT_FILENO, part, count); });
    if (n < 0) return;
    // Drop what was written, also a part written in part.
    auto left = static_cast<std::size_t>(n);
    // With an empty prefix and "abc", a write of 2 bytes drops the empty part, then leaves "c" and
    // the line feed.
    while (count > 0 && left >= part->iov_len) {
      left -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + left;
      part->iov_len -= left;
    }
  }
}

// _exit skips exit handlers and static destructors, which running threads could otherwise collide
// with.
void Exit1() { ::_exit(1); }

void LogError(const std::string& path, std::string_view message) {
  auto file = base::OpenCreateOrEmpty(path, 0666);
  if (!file) {
    Logf("Error while logging in probe.err: {}", file.error().message());
    return;
  }
  base::Status written = base::WriteAll(file->get(), message, path);
  if (!written) Logf("Error while writing the Error message: {}", written.error().message());
  file->Close();
}

}  // namespace quenmar::log
