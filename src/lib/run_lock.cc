#include "lib/run_lock.h"

#include <cerrno>
#include <span>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/eintr.h"
#include "base/files.h"
#include "base/numbers.h"
#include "util/paths.h"

namespace quenmar::lib {
namespace {

// The lock file opened without following a link planted in its place.
base::Result<base::FileDescriptor> OpenLockFile(const std::string& path) {
  return base::Open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// The holder's process id as it wrote it; "unknown" while it has not yet.
std::string HolderOf(int fd) {
  char buffer[32];
  auto n = base::ReadAt(fd, std::span(buffer, sizeof buffer - 1), 0, "lock file");
  if (!n || *n == 0) return "unknown";
  std::string_view text(buffer, *n);
  if (auto pid = base::ParseInt(text, 10, 32); pid && *pid > 0) return std::string(text);
  return "unknown";
}

// Locks the open file, or fails naming the run that holds it.
base::Status Lock(int fd, const std::string& path) {
  if (base::RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return base::Ok();
  if (errno == EWOULDBLOCK) {
    return base::Failf("another test run (process {}) is using {}", HolderOf(fd), util::WorkDir());
  }
  return std::unexpected(base::PathError("lock", path, errno));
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
