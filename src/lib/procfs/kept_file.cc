/*
 * Opens files that are to be kept and reads them by pread, which takes its offset as an argument,
 * so no seek is needed between reads.
 */
#include "lib/procfs/kept_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/eintr.h"
#include "base/files.h"

namespace quenmar::lib::procfs {

KeptFile KeptFile::Open(int dirfd, const char* path) {
  return KeptFile(base::OpenAt(dirfd, path, O_RDONLY | O_NONBLOCK));
}

ssize_t KeptFile::Read(std::span<char> buffer) const {
  return base::RetryOnEintr([&] { return ::pread(file_.get(), buffer.data(), buffer.size(), 0); });
}

}  // namespace quenmar::lib::procfs
