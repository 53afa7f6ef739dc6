#pragma once

#include <cstddef>
#include <span>

#include <sys/types.h>

#include "base/scoped_file.h"

namespace quenmar::lib::procfs {

// A read-only file kept open from one tick to the next and read again from
// its start each time. The kernel makes the text of a /proc file anew at
// every read from offset 0, so a kept descriptor sees the same as a fresh
// open, read and close, for the price of the read alone. A kept file of a
// process that has ended and been reaped fails with ESRCH; one of a process
// that has ended but is not yet reaped reads empty where the text came from
// its memory (cmdline).
class KeptFile {
 public:
  KeptFile() = default;
  // Opens `path` below the directory `dirfd` read-only, without waiting
  // for a writer (a FIFO would otherwise block the open). Empty, with
  // errno set, when the open fails.
  static KeptFile Open(int dirfd, const char* path);

  bool valid() const { return file_.valid(); }
  explicit operator bool() const { return valid(); }
  int fd() const { return file_.get(); }

  // One read from offset 0 into `buffer` (pread(2)), retried on EINTR: the
  // count read, or -1 with errno set. Files of /proc hand over their whole
  // text in one read when the buffer has room, so a count below the
  // buffer's size is the whole file.
  ssize_t Read(std::span<char> buffer) const;

  void Close() { file_.Close(); }

 private:
  explicit KeptFile(base::FileDescriptor file) : file_(std::move(file)) {}

  base::FileDescriptor file_;
};

}  // namespace quenmar::lib::procfs
