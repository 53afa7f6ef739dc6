#include "watchdog/job.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <unistd.h>

#include "base/files.h"
#include "log/log.h"
#include "runtime/select.h"
#include "runtime/process.h"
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

using JobEnd = base::Result<runtime::WaitStatus>;

// Waits for the job; a value in `stop` first asks its group to end, then
// makes it.
JobEnd WaitOrStop(pid_t pid, const runtime::Channel<int>& stop, int* stoppedBy) {
  const runtime::Channel<JobEnd> done(1);
  std::thread waiter([pid, done] { done.Send(runtime::WaitProcess(pid)); });
  std::optional<JobEnd> ended;
  runtime::Select select;
  select.Recv(done, [&](JobEnd value) { ended.emplace(std::move(value)); }).Recv(stop, [&](int signal) {
    if (stoppedBy != nullptr) *stoppedBy = signal;
  });
  select.Wait();
  if (!ended) {
    log::Logf("Stopping the running job");
    ::kill(-pid, SIGTERM);
    if (auto value = done.RecvFor(kJobStopLimit)) {
      ended.emplace(std::move(*value));
    } else {
      log::Logf("The job did not end within {}: killed", base::FormatDuration(kJobStopLimit));
      ::kill(-pid, SIGKILL);
      ended.emplace(done.Recv());
    }
  }
  waiter.join();
  return std::move(*ended);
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
  std::size_t used = 0;
  while (used < content.size()) {
    const ssize_t n = ::read(file->get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::PathError("read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxJobFileSize) return base::Failf("job file {} too large: more than {} bytes", path, kMaxJobFileSize);
  content.resize(used);
  // A host that writes the file in two steps may leave it empty for a
  // moment: no job to run.
  if (content.empty()) return base::Failf("job file {} is empty", path);
  return SplitLines(content);
}

base::Status launchJob(const std::vector<std::string>& jobCommand, const runtime::Channel<int>* stop,
                       int* stoppedBy) {
  if (jobCommand.empty()) throw EmptyJobFault();
  const std::string logPath = util::PrefixPath(kJobLogFile);
  auto log = base::OpenCreateOrEmpty(logPath, 0666);
  QUENMAR_RETURN_IF_ERROR(log);

  const runtime::ChildProcess child{
      .program = jobCommand.front(),
      .args = std::vector<std::string>(jobCommand.begin() + 1, jobCommand.end()),
      .stdout_fd = log->get(),
      .stderr_fd = log->get(),
  };
  auto pid = runtime::StartProcess(child);
  QUENMAR_RETURN_IF_ERROR(pid);
  auto ended = stop == nullptr ? runtime::WaitProcess(*pid) : WaitOrStop(*pid, *stop, stoppedBy);
  QUENMAR_RETURN_IF_ERROR(ended);
  if (!ended->Success()) return base::Fail(ended->Text());
  return base::Ok();
}

}  // namespace quenmar::watchdog
