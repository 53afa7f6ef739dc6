#include "runtime/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/eintr.h"
#include "base/files.h"
#include "runtime/signals.h"

extern char** environ;

namespace quenmar::runtime {
namespace {

bool HasNul(std::string_view word) { return word.find('\0') != std::string_view::npos; }

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}


// Puts `fd` at `target` for the child's program, close-on-exec cleared.
bool PlaceStream(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  if (fd >= 0) return ::dup2(fd, target) == target;
  const int null_fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
  if (null_fd < 0) return false;
  if (null_fd == target) return true;
  const bool placed = ::dup2(null_fd, target) == target;
  ::close(null_fd);
  return placed;
}

// Closes every descriptor from `first` on but `keep`. Kernels before 5.9
// have no close_range: then one close per possible descriptor number.
void CloseAbove(int first, int keep) {
  const auto close_from_to = [](unsigned low, unsigned high) {
    if (low > high || ::close_range(low, high, 0) == 0) return;
    struct rlimit limit;
    unsigned end = high;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur - 1 < high) {
      end = static_cast<unsigned>(limit.rlim_cur - 1);
    }
    for (unsigned fd = low; fd <= end; ++fd) ::close(static_cast<int>(fd));
  };
  if (keep > first) close_from_to(first, keep - 1);
  close_from_to(std::max(first, keep + 1), ~0U >> 1);
}

// Tells the starting agent why the child could not run its program.
[[noreturn]] void ReportErrnoAndExit(int report_fd) {
  const int error_number = errno;
  (void)!::write(report_fd, &error_number, sizeof error_number);
  ::_exit(127);
}

// The forked child, up to its exec. Only async-signal-safe calls: the
// agent has other threads, whose locks may be held forever in this copy.
[[noreturn]] void ExecChild(const char* path, char* const* argv, const std::array<int, 3>& streams,
                            const char* working_dir, bool close_other_fds, int report_fd) {
  const auto fail = [report_fd] { ReportErrnoAndExit(report_fd); };
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  if (::setpgid(0, 0) != 0) fail();
  // A signal sent to the agent's group before the line above reached this
  // child too, and waits blocked: it was meant for the agent, so drop it
  // (setting a signal ignored discards it when pending).
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  struct sigaction ignore_action = {};
  ignore_action.sa_handler = SIG_IGN;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&pending, signal) != 1) continue;
    ::sigaction(signal, &ignore_action, nullptr);
    ::sigaction(signal, &default_action, nullptr);
  }
  for (int target = 0; target < 3; ++target) {
    if (!PlaceStream(streams[target], target)) fail();
  }
  if (working_dir != nullptr && ::chdir(working_dir) != 0) fail();
  if (close_other_fds) {
    // Everything above standard error but the report pipe, which closes
    // itself on exec.
    CloseAbove(3, report_fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  ReportErrnoAndExit(report_fd);
}

}  // namespace

base::Result<std::string> LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const auto not_found = [&] {
    return base::Fail("no program \"" + std::string(name) + "\" in the search path (PATH)");
  };
  // No file has an empty name or one holding a NUL byte.
  if (name.empty() || HasNul(name)) return not_found();
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : "";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate.push_back('/');
    candidate.append(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return not_found();
}

base::Result<pid_t> StartProcess(const ChildProcess& child) {
  auto path = LookPath(child.program);
  QUENMAR_RETURN_IF_ERROR(path);
  // An argument reaches the program only up to its first NUL byte: refuse
  // rather than run the program with words cut short.
  if (HasNul(child.program) || std::any_of(child.args.begin(), child.args.end(), HasNul)) {
    return std::unexpected(base::PathError("start", *path, EINVAL));
  }

  std::vector<char*> argv;
  argv.reserve(child.args.size() + 2);
  argv.push_back(const_cast<char*>(child.program.c_str()));
  for (const std::string& arg : child.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const std::array<int, 3> streams = {child.stdin_fd, child.stdout_fd, child.stderr_fd};
  const char* working_dir = child.working_dir.empty() ? nullptr : child.working_dir.c_str();

  // The child reports a failure before exec as an errno value on this pipe;
  // a successful exec closes it empty. Reading it also makes the start
  // return only once the child runs its program, as a vfork would.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(base::PathError("start", *path, errno));
  // Above the standard streams, which the child replaces (an agent started
  // with one of them closed gets the pipe there).
  if (report[1] < 3) {
    const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    ::close(report[1]);
    if (moved < 0) {
      const int error_number = errno;
      ::close(report[0]);
      return std::unexpected(base::PathError("start", *path, error_number));
    }
    report[1] = moved;
  }

  // With every signal blocked the child runs no handler of the agent's
  // before it has reset them.
  sigset_t all;
  sigset_t old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ExecChild(path->c_str(), argv.data(), streams, working_dir, child.close_other_fds, report[1]);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(base::PathError("start", *path, fork_error));
  }

  int child_error = 0;
  const ssize_t got = base::RetryOnEintr([&] { return ::read(report[0], &child_error, sizeof child_error); });
  ::close(report[0]);
  if (got == 0) return pid;
  // The child ended without running the program: reap it.
  base::RetryOnEintr([&] { return ::waitpid(pid, nullptr, 0); });
  return std::unexpected(base::PathError("start", *path, got == sizeof child_error ? child_error : EIO));
}

bool WaitStatus::Exited() const { return WIFEXITED(raw_); }
bool WaitStatus::Signaled() const { return WIFSIGNALED(raw_); }
int WaitStatus::ExitStatus() const { return WEXITSTATUS(raw_); }
int WaitStatus::Signal() const { return WTERMSIG(raw_); }
bool WaitStatus::CoreDumped() const { return WIFSIGNALED(raw_) && WCOREDUMP(raw_); }

int WaitStatus::ExitCode() const { return Exited() ? ExitStatus() : -1; }

std::string WaitStatus::Text() const {
  if (Exited()) return "exit status " + std::to_string(ExitStatus());
  if (Signaled()) {
    std::string text = "signal: " + SignalName(Signal());
    if (CoreDumped()) text += " (core dumped)";
    return text;
  }
  return "exit status unknown";
}

base::Result<WaitStatus> WaitProcess(pid_t pid) {
  int raw = 0;
  const pid_t result = base::RetryOnEintr([&] { return ::waitpid(pid, &raw, 0); });
  if (result == pid) return WaitStatus(raw);
  return std::unexpected(base::SyscallError("wait", errno));
}

}  // namespace quenmar::runtime
