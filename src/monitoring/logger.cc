/*
 * Writes timestamped lines to a log file that several threads may share. A line is formatted into
 * a reused buffer and written under one mutex, which also guards closing. Lost lines are reported
 * on standard error and not to the caller, so logging after Close is allowed.
 */
#include "monitoring/logger.h"

#include <ctime>

#include <unistd.h>

#include "util/paths.h"

namespace quenmar::monitoring {
namespace {

std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

// floor rounds down also before 1970, where a plain cast would round toward zero. If local
// conversion fails, the struct is reset and filled as UTC; the zero offset then makes the line end
// its time in Z.
std::tm LocalTime(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    local = std::tm{};
    ::gmtime_r(&seconds, &local);
    local.tm_gmtoff = 0;
  }
  return local;
}

// The note on standard error for a lost line, in one write.
void ReportLostLine(const base::Error& error) {
  const std::string note = fmt::format("Failed to write to log, {}\n", error);
  ssize_t ignored = ::write(STDERR_FILENO, note.data(), note.size());
  (void)ignored;
}

base::Error AlreadyClosed(std::string_view operation, std::string_view path) {
  return base::Error(fmt::format("{} {}: file already closed", operation, path));
}

}  // namespace

base::Result<std::unique_ptr<Logger>> Logger::Open(const std::string& path, Clock clock) {
  auto file = base::OpenCreateOrEmpty(path, 0666);
  QUENMAR_RETURN_IF_ERROR(file);
  return std::make_unique<Logger>(std::move(*file), path, std::move(clock));
}

// An empty clock would throw when called, so SystemNow takes its place.
Logger::Logger(base::FileDescriptor file, std::string path, Clock clock)
    : file_(std::move(file)), path_(std::move(path)), clock_(clock ? std::move(clock) : Clock(SystemNow)) {
  line_.reserve(256);
}

// The clock is read before the lock, so lines stand in the order threads got the mutex.
void Logger::Write(Level level, std::string_view message) {
  const std::tm local = LocalTime(clock_());
  std::lock_guard lock(mutex_);
  line_.clear();
  AppendLogLine(line_, local, level, message);
  if (!file_.valid()) {
    ReportLostLine(AlreadyClosed("write", path_));
    return;
  }
  // One write call; WriteAll only continues after a short write.
  if (base::Status written = base::WriteAll(file_.get(), line_, path_); !written) {
    ReportLostLine(written.error());
  }
}

// Waits for a write in progress, so no line is cut short by closing. A call that finds the file
// already closed returns an error.
base::Status Logger::Close() {
  std::lock_guard lock(mutex_);
  if (!file_.valid()) return std::unexpected(AlreadyClosed("close", path_));
  if (const int error = file_.Close(); error != 0) {
    return std::unexpected(base::PathError("close", path_, error));
  }
  return base::Ok();
}

// The lock covers only reading the number; a later Close ends its use.
int Logger::fd() const {
  std::lock_guard lock(mutex_);
  return file_.get();
}

base::Result<std::unique_ptr<Logger>> OpenMonitoringLog(Logger::Clock clock) {
  return Logger::Open(util::PrefixPath("monitoring.log"), std::move(clock));
}

}  // namespace quenmar::monitoring
