#include "lib/run_lock.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/numbers.h"
#include "util/paths.h"

namespace quenmar::lib {
namespace {

// The lock file opened without following a link planted in its place.
base::Result<base::FileDescriptor> OpenLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(base::PathError("open", path, errno));
  return base::FileDescriptor(fd);
}

// The holder's process id as it wrote it; "unknown" while it has not yet.
std::string HolderOf(int fd) {
  char buffer[32];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return "unknown";
  std::string_view text(buffer, static_cast<std::size_t>(n));
  if (auto pid = base::ParseInt(text, 10, 32); pid && *pid > 0) return std::string(text);
  return "unknown";
}

// Locks the open file, or fails naming the run that holds it.
base::Status Lock(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return base::Failf("another test run (process {}) is using {}", HolderOf(fd), util::WorkDir());
    }
    return std::unexpected(base::PathError("lock", path, errno));
  }
  return base::Ok();
}

}  // namespace

base::Result<RunLock> RunLock::Acquire() {
  const std::string path = util::PrefixPath(kRunLockFile);
  auto file = OpenLockFile(path);
  QUENMAR_RETURN_IF_ERROR(file);
  QUENMAR_RETURN_IF_ERROR(Lock(file->get(), path));
  const std::string pid = std::to_string(::getpid());
  // Without the id the lock holds all the same; a second run then names no
  // process.
  if (::ftruncate(file->get(), 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(file->get(), pid.data(), pid.size(), 0);
  }
  return RunLock(std::move(*file));
}

base::Status RunLock::CheckFree() {
  const std::string path = util::PrefixPath(kRunLockFile);
  auto file = OpenLockFile(path);
  QUENMAR_RETURN_IF_ERROR(file);
  return Lock(file->get(), path);  // released as the descriptor closes
}

}  // namespace quenmar::lib
