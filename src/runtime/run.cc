/*
 * Starts a child, optionally collects its output through a pipe, and waits for its end. With a
 * stop channel, a helper thread does the blocking wait while the caller selects between the
 * child's end and a stop request.
 */
#include "runtime/run.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "base/files.h"
#include "runtime/select.h"

namespace quenmar::runtime {
namespace {

using Ended = base::Result<WaitStatus>;

// Waits for the child; a value in `stop` first asks its group to end, then
// makes it.
Ended WaitOrStop(pid_t pid, const RunOptions& options) {
  // Room for one result lets the waiter store it and finish without a taker. The lambda's copy
  // refers to this same channel.
  const Channel<Ended> done(1);
  std::thread waiter([pid, done] { done.Send(WaitProcess(pid)); });
  std::optional<Ended> ended;
  Select select;
  select.Recv(done, [&](Ended value) { ended.emplace(std::move(value)); }).Recv(*options.stop, [&](int signal) {
    if (options.stopped_by != nullptr) *options.stopped_by = signal;
  });
  // Runs exactly one handler, so an empty `ended` afterwards means a stop value was taken.
  select.Wait();
  if (!ended) {
    if (options.on_terminate) options.on_terminate();
    ::kill(-pid, SIGTERM);
    if (auto value = done.RecvFor(options.stop_limit)) {
      ended.emplace(std::move(*value));
    } else {
      if (options.on_kill) options.on_kill();
      ::kill(-pid, SIGKILL);
      ended.emplace(done.Recv());
    }
  }
  waiter.join();
  return std::move(*ended);
}

}  // namespace

base::Status RunProcess(ChildProcess child, const RunOptions& options) {
  base::FileDescriptor read_end;
  base::FileDescriptor write_end;
  if (options.output != nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::SyscallError("pipe", errno));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    child.stdout_fd = write_end.get();
  }
  auto pid = StartProcess(child);
  // While this copy is open the pipe has no end, and ReadAll below would wait forever.
  write_end.Close();
  QUENMAR_RETURN_IF_ERROR(pid);
  base::Status read;
  if (options.output != nullptr) {
    // Reading comes before waiting: a child blocked on a full pipe would never exit.
    read = base::ReadAll(read_end.get(), *options.output, "pipe");
    read_end.Close();
  }
  // Runs even after a failed read, so the child is still reaped; its end state takes precedence
  // over the read error.
  auto ended = options.stop == nullptr ? WaitProcess(*pid) : WaitOrStop(*pid, options);
  QUENMAR_RETURN_IF_ERROR(ended);
  if (!ended->Success()) return base::Fail(ended->Text());
  QUENMAR_RETURN_IF_ERROR(read);
  return base::Ok();
}

}  // namespace quenmar::runtime
