#include "action/background.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

#include "base/files.h"
#include "log/log.h"
#include "runtime/process.h"
#include "util/exec.h"
#include "util/paths.h"

namespace quenmar::action {
namespace {

// Opens the log for appending, empty.
base::Result<base::FileDescriptor> OpenLog(const std::string& path, bool remove_first) {
  if (remove_first) (void)base::RemoveFile(path);  // a file that cannot go fails the open below
  auto file = base::OpenAppend(path);
  if (!file) return file;
  if (!remove_first && ::ftruncate(file->get(), 0) != 0) {
    return std::unexpected(base::PathError("truncate", path, errno));
  }
  return file;
}

}  // namespace

base::Status LaunchProcessInBackground(const std::string& command, const std::vector<std::string>& cmdParams) {
  return LaunchProcessInBackground(command, cmdParams, BackgroundLog{});
}

base::Status LaunchProcessInBackground(const std::string& command, const std::vector<std::string>& cmdParams,
                                       const BackgroundLog& log) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(base::SyscallError("getwd", errno));

  log::Logf("Executing command: {}", util::CommandLineText(command, cmdParams));
  runtime::ChildProcess child{
      .program = command,
      .args = cmdParams,
      .working_dir = cwd,
      // The copy outlives us: it must hold none of our inherited pipes.
      .close_other_fds = true,
  };

  if (log.before_open) log.before_open();
  auto file = OpenLog(util::PrefixPath(log.name), log.remove_first);
  QUENMAR_RETURN_IF_ERROR(file);
  child.stdout_fd = file->get();
  child.stderr_fd = file->get();

  QUENMAR_RETURN_IF_ERROR(runtime::StartProcess(child));
  // Released: never waited for nor signalled; when we end, the system adopts it.
  log::Logf("end (background process started)");
  return base::Ok();
}

}  // namespace quenmar::action
