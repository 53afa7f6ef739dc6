#include "watchdog/job.h"

#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/files.h"
#include "log/log.h"
#include "runtime/run.h"
#include "util/paths.h"
#include "watchdog/files.h"

namespace quenmar::watchdog {
namespace {

// Removes the file when it goes out of scope, ignoring failures.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { (void)base::RemoveFile(path_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

std::vector<std::string> SplitLines(std::string_view content) {
  std::vector<std::string> lines;
  std::size_t count = 1;
  for (const char c : content) count += c == '\n' ? 1 : 0;
  lines.reserve(count);
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (end != std::string_view::npos) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      content.remove_prefix(end + 1);
    } else {
      content = {};
    }
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

base::Result<std::vector<std::string>> getJobCommand() {
  const std::string path = util::PrefixPath(kJobFile);
  // Declared before the descriptor, so the file is closed before it is removed.
  const RemoveOnExit remove(path);
  auto file = base::OpenReadOnly(path);
  QUENMAR_RETURN_IF_ERROR(file);
  // Read at most one byte beyond the limit (the file may be a FIFO or still
  // growing, so its size alone does not tell).
  std::string content(kMaxJobFileSize + 1, '\0');
  auto read = base::ReadAt(file->get(), content, base::kCurrentPosition, path);
  QUENMAR_RETURN_IF_ERROR(read);
  const std::size_t used = *read;
  if (used > kMaxJobFileSize) return base::Failf("job file {} too large: more than {} bytes", path, kMaxJobFileSize);
  content.resize(used);
  // A host that writes the file in two steps may leave it empty for a
  // moment: no job to run.
  if (content.empty()) return base::Failf("job file {} is empty", path);
  return SplitLines(content);
}

base::Status launchJob(const std::vector<std::string>& jobCommand, const runtime::Channel<int>* stop, int* stoppedBy) {
  if (jobCommand.empty()) throw EmptyJobFault();
  const std::string logPath = util::PrefixPath(kJobLogFile);
  auto log = base::OpenCreateOrEmpty(logPath, 0666);
  QUENMAR_RETURN_IF_ERROR(log);

  runtime::ChildProcess child{
      .program = jobCommand.front(),
      .args = std::vector<std::string>(jobCommand.begin() + 1, jobCommand.end()),
      .stdout_fd = log->get(),
      .stderr_fd = log->get(),
  };
  return runtime::RunProcess(
      std::move(child),
      {.stop = stop,
       .stopped_by = stoppedBy,
       .stop_limit = kJobStopLimit,
       .on_terminate = [] { log::Logf("Stopping the running job"); },
       .on_kill = [] { log::Logf("The job did not end within {}: killed", base::FormatDuration(kJobStopLimit)); }});
}

}  // namespace quenmar::watchdog
