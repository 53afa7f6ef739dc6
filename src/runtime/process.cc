#include "runtime/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  // Standard streams: dup2 from the given descriptors (which are
  // close-on-exec themselves), or the null device.
  const int streams[3] = {child.stdin_fd, child.stdout_fd, child.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (!child.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, child.working_dir.c_str());
  if (child.close_other_fds) posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int error_number = ::posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error_number != 0) return std::unexpected(base::PathError("start", *path, error_number));
  return pid;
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
