#pragma once

// Starting and waiting for child processes. Children never go through a
// shell; they get default signal dispositions, an empty signal mask, and
// only the descriptors named here (everything the agent opens is
// close-on-exec). Each child leads a process group of its own: a signal
// sent to the agent's group (a terminal's Ctrl-C) reaches the agent alone,
// and the agent decides when and how its children end.

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/error.h"

namespace quenmar::runtime {

// A child to start: its program, its arguments and what it starts with.
struct ChildProcess {
  // A bare name is looked up in the PATH directories; a name holding a slash
  // is used as a path (relative to the child's working directory).
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Standard streams; -1 means the null device.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Empty: the agent's own working directory.
  std::string working_dir;
  // Closes every descriptor above standard error in the child, also those
  // the agent inherited without close-on-exec: for long-lived children that
  // must hold nothing of the agent's.
  bool close_other_fds = false;
};

// Finds `name` in the PATH directories, or fails with
// `no program "name" in the search path (PATH)`.
base::Result<std::string> LookPath(std::string_view name);

// Starts the child in a new process group whose id is the child's own
// process id, and returns that id. Fails with the lookup error
// or "start <path>: <reason>"; the reason is "invalid argument" when the
// program or an argument holds a NUL byte.
base::Result<pid_t> StartProcess(const ChildProcess& child);

// How a child ended.
class WaitStatus {
 public:
  explicit WaitStatus(int raw) : raw_(raw) {}
  bool Exited() const;
  bool Signaled() const;
  int ExitStatus() const;  // when Exited()
  int Signal() const;      // when Signaled()
  bool CoreDumped() const;
  bool Success() const { return Exited() && ExitStatus() == 0; }
  // The exit status, or -1 when a signal ended the child.
  int ExitCode() const;
  // "exit status 3", "signal: terminated", "signal: aborted (core dumped)".
  std::string Text() const;

 private:
  int raw_;
};

// Waits for the child to end; "wait: <reason>" on failure.
base::Result<WaitStatus> WaitProcess(pid_t pid);

}  // namespace quenmar::runtime
