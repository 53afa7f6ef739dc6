#include "util/exec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/eintr.h"
#include "base/files.h"
#include "log/log.h"
#include "runtime/channel.h"
#include "runtime/process.h"
#include "runtime/select.h"
#include "runtime/timer.h"
#include "util/output_buffer.h"

namespace quenmar::util {
namespace {

// What the child printed so far. The copying task appends under the lock,
// and a timed-out caller copies under it, so the two never overlap. The
// observer, if any, sees each piece under the same lock; the caller drops
// it under the lock before returning.
struct Capture {
  std::mutex mutex;
  OutputBuffer output;
  OutputObserver observer;
};

// Whether the child's process id has been given back to the system. Reaping
// and killing both happen under the lock, so a kill never reaches a process
// that took over a recycled id.
struct Reaper {
  std::mutex mutex;
  bool reaped = false;
};

// How a run ended: the child's end state, or the failure that kept it from
// starting, from being waited for, or from having its output copied.
using ChildEnd = base::Result<runtime::WaitStatus>;

// The child and the pipe end its output arrives on.
struct Started {
  pid_t pid = -1;
  base::FileDescriptor read_end;
};

base::Result<Started> Start(std::string_view command, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::SyscallError("pipe", errno));
  base::FileDescriptor read_end(fds[0]);
  base::FileDescriptor write_end(fds[1]);
  runtime::ChildProcess child;
  child.program = std::string(command);
  child.args = args;
  child.stdout_fd = write_end.get();
  child.stderr_fd = write_end.get();
  auto pid = runtime::StartProcess(child);
  QUENMAR_RETURN_IF_ERROR(pid);
  return Started{*pid, std::move(read_end)};
}

// Whether the child has ended; it is left to be reaped.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads the pipe until every writer has closed it, or for at most
// kDrainLimit once the child itself has ended: a process it left running in
// the background may hold the pipe open for as long as it likes.
base::Status CopyOutput(int fd, pid_t pid, Capture& capture) {
  using Clock = std::chrono::steady_clock;
  constexpr int kLookMs = 50;  // how often an idle pipe checks on the child
  std::optional<Clock::time_point> deadline;
  char buffer[16384];
  for (;;) {
    int wait_ms = kLookMs;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        log::Debugf("The child has ended; its output is no longer read");
        return base::Ok();
      }
      wait_ms = static_cast<int>(std::min<long long>(left, kLookMs));
    }
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = base::RetryOnEintr([&] { return ::poll(&ready, 1, wait_ms); });
    if (polled < 0) return std::unexpected(base::SyscallError("poll", errno));
    if (!deadline && HasEnded(pid)) deadline = Clock::now() + kDrainLimit;
    if (polled == 0) continue;
    const ssize_t n = base::RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      if (errno == EAGAIN) continue;
      return std::unexpected(base::SyscallError("read", errno));
    }
    if (n == 0) return base::Ok();
    std::lock_guard lock(capture.mutex);
    try {
      const std::string_view piece(buffer, static_cast<std::size_t>(n));
      if (capture.observer) capture.observer(piece);
      capture.output.Append(piece);
    } catch (const std::bad_alloc&) {
      // This runs on a task of its own: the failure must be a value.
      return base::Fail("read: output too large for the memory left");
    }
  }
}

// Waits until the child has ended, then reaps it under the reaper's lock.
base::Result<runtime::WaitStatus> WaitAndReap(pid_t pid, Reaper& reaper) {
  siginfo_t info;
  const int result =
      base::RetryOnEintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
  std::lock_guard lock(reaper.mutex);
  if (result != 0) {
    // Nothing of ours is left under this id; never signal it.
    reaper.reaped = true;
    return std::unexpected(base::SyscallError("wait", errno));
  }
  auto status = runtime::WaitProcess(pid);
  reaper.reaped = true;
  return status;
}

// Copies the child's output to its end and waits for the child.
ChildEnd RunToEnd(Started& started, Capture& capture, Reaper& reaper) {
  base::Status copied = CopyOutput(started.read_end.get(), started.pid, capture);
  started.read_end.Close();
  auto status = WaitAndReap(started.pid, reaper);
  if (!status) return status;
  if (status->Success() && !copied) return std::unexpected(copied.error());
  return status;
}

// Sets the outcome of a run that ended before any time limit.
base::Status Classify(std::string_view command, const ChildEnd& end) {
  if (!end) {
    log::Debugf("Command {} terminated with error: {}", command, end.error().message());
    return base::Failf("Command error: {}", end.error().message());
  }
  if (end->Success()) {
    log::Debugf("Command {} terminated successfully", command);
    return base::Ok();
  }
  log::Debugf("Command {} terminated with status: {}", command, end->ExitCode());
  log::Debugf("processstate = {}", end->Text());
  return base::Failf("Exit code error: {}", end->ExitCode());
}

CommandOutput GuardFailure(std::string_view command, const std::vector<std::string>& args,
                           const std::exception& failure) {
  log::Logf("Error occurred when running command {}: {}", CommandLineText(command, args), failure.what());
  return CommandOutput{std::string(), base::Fail(failure.what())};
}

// Shared by the caller and the task that follows the child; whichever goes
// last frees it.
struct TimedRun {
  Capture capture;
  Reaper reaper;
  runtime::Channel<ChildEnd> done{1};
};

// Sends SIGKILL to the child itself unless it has been reaped already.
base::Status KillChild(pid_t pid, Reaper& reaper) {
  if (pid <= 0) return base::Fail("process not started");
  std::lock_guard lock(reaper.mutex);
  if (reaper.reaped) return base::Fail("process already finished");
  if (::kill(pid, SIGKILL) != 0) return std::unexpected(base::SyscallError("kill", errno));
  return base::Ok();
}

bool Reaped(Reaper& reaper) {
  std::lock_guard lock(reaper.mutex);
  return reaper.reaped;
}

// Starts the child and the task that copies its output and reaps it; the
// task reports the child's end on `run->done`, where a failure to start
// goes too. Returns the child's process id, or -1.
pid_t StartFollowed(std::string_view command, const std::vector<std::string>& args,
                    const std::shared_ptr<TimedRun>& run) {
  auto started = Start(command, args);
  if (!started) {
    run->done.TrySend(std::unexpected(started.error()));
    return -1;
  }
  const pid_t pid = started->pid;
  try {
    std::thread([run, child = std::move(*started)]() mutable {
      run->done.TrySend(RunToEnd(child, run->capture, run->reaper));
    }).detach();
  } catch (...) {
    // Without its task nobody would reap the child.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw;
  }
  return pid;
}

// After the limit passed or the cancel came: kills the child, unless it
// ended by itself just before, in which case its own end counts (its task
// is about to report it).
std::optional<ChildEnd> KillUnlessEnded(pid_t pid, TimedRun& run) {
  base::Status killed = KillChild(pid, run.reaper);
  if (killed) return std::nullopt;
  if (Reaped(run.reaper)) return run.done.Recv();
  log::Logf("ERROR: Could not kill process: {}", killed.error().message());
  return std::nullopt;
}

// The outcome of a run given up on.
void GiveUp(std::string_view command, base::Duration timeout, bool canceled, CommandOutput& result) {
  if (canceled) {
    log::Debugf("Command {} canceled", command);
    result.status = base::Fail("Canceled");
    result.canceled = true;
    return;
  }
  if (log::DebugEnabled()) log::Logf("Command {} received timeout of {}", command, base::FormatDuration(timeout));
  result.status = base::Failf("Timeout ({})", timeout.count());
  result.timed_out = true;
}

}  // namespace

std::string CommandLineText(std::string_view command, const std::vector<std::string>& args) {
  std::string text(command);
  text.append(" '");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text.append("' '");
    text.append(args[i]);
  }
  text.push_back('\'');
  return text;
}

CommandOutput SimpleExec(std::string_view command, const std::vector<std::string>& args) {
  try {
    if (log::DebugEnabled()) log::Logf("Executing command: {}", CommandLineText(command, args));
    Capture capture;
    Reaper reaper;
    ChildEnd end = [&]() -> ChildEnd {
      auto started = Start(command, args);
      QUENMAR_RETURN_IF_ERROR(started);
      return RunToEnd(*started, capture, reaper);
    }();
    CommandOutput result;
    result.status = Classify(command, end);
    result.output = capture.output.Take();
    log::Debugf("Command output: {}", result.output);
    return result;
  } catch (const std::exception& failure) {
    return GuardFailure(command, args, failure);
  }
}

CommandOutput SimpleExecWithTimeout(std::string_view command, const std::vector<std::string>& args,
                                    base::Duration timeout, const runtime::Channel<int>* cancel,
                                    OutputObserver observer) {
  try {
    if (log::DebugEnabled()) log::Logf("Executing command: {}", CommandLineText(command, args));
    auto run = std::make_shared<TimedRun>();
    run->capture.observer = std::move(observer);
    // A child given up on may still be writing, and its task outlives this
    // call: what the observer refers to must not be reached any more.
    struct DropObserver {
      Capture& capture;
      ~DropObserver() {
        std::lock_guard lock(capture.mutex);
        capture.observer = nullptr;
      }
    } drop_observer{run->capture};
    const pid_t pid = StartFollowed(command, args, run);

    runtime::Timer timer(timeout);
    std::optional<ChildEnd> end;
    bool canceled = false;
    runtime::Select select;
    select.Recv(run->done, [&](ChildEnd value) { end.emplace(std::move(value)); })
        .Recv(timer.C(), [](runtime::SystemTime) {});
    if (cancel != nullptr) select.Recv(*cancel, [&](int) { canceled = true; });
    select.Wait();
    timer.Stop();
    if (!end) end = KillUnlessEnded(pid, *run);

    CommandOutput result;
    if (end) {
      result.status = Classify(command, *end);
    } else {
      // The task ends by itself once the child is gone; its late result
      // goes into the free place of the channel and is dropped with it.
      GiveUp(command, timeout, canceled, result);
    }
    {
      // A child that ended has nothing more to copy; one that was given up
      // on may still be writing, so its output is copied.
      std::lock_guard lock(run->capture.mutex);
      result.output = end ? run->capture.output.Take() : run->capture.output.Copy();
    }
    log::Debugf("Command output: {}", result.output);
    return result;
  } catch (const std::exception& failure) {
    return GuardFailure(command, args, failure);
  }
}

}  // namespace quenmar::util
