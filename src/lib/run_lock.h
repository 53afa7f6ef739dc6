#pragma once

// The work directory belongs to one test run at a time. A run holds an
// exclusive lock on "quenmar.lock" there for its whole length, with its
// process id in the file, so that a second run refuses at once, naming the
// first, before it touches anything. The lock goes with the descriptor (it
// is never inherited by the programs a run starts) and so with the process.

#include <string>

#include "base/error.h"
#include "base/files.h"

namespace quenmar::lib {

inline constexpr std::string_view kRunLockFile = "quenmar.lock";

class RunLock {
 public:
  // Takes the lock without waiting and writes our process id into the file.
  // Fails with "another test run (process <id>) is using <work directory>"
  // while another process holds it, or with the failure to open the file.
  static base::Result<RunLock> Acquire();

  // Whether a run could start now: fails as Acquire does, and otherwise
  // holds nothing.
  static base::Status CheckFree();

 private:
  explicit RunLock(base::FileDescriptor file) : file_(std::move(file)) {}
  base::FileDescriptor file_;
};

}  // namespace quenmar::lib
