#pragma once

// The monitoring log: the file "monitoring.log" of the work directory, in
// which monitoring mode writes one key=value line per event (layout in
// log_line.h). Lines are serialised by the logger's lock and each reaches
// the file in one write, so they never interleave. A line that cannot be
// written is lost, with a note on standard error.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "monitoring/log_line.h"

namespace quenmar::monitoring {

class Logger {
 public:
  // The moment a line is made; the system clock unless a test sets another.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens `path` create-or-empty (0666 before the umask).
  static base::Result<std::unique_ptr<Logger>> Open(const std::string& path, Clock clock = nullptr);

  // Writes to an already open file; `path` names it in failure texts.
  Logger(base::FileDescriptor file, std::string path, Clock clock = nullptr);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // A fixed message, written unchanged.
  void Info(std::string_view message) { Write(Level::kInfo, message); }
  void Error(std::string_view message) { Write(Level::kError, message); }

  // A message made from a format and its arguments.
  template <typename... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kInfo, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kError, fmt::format(format, std::forward<Args>(args)...));
  }

  // Closes the file (done by the signal task just before the process
  // ends). Later lines are lost as failed writes; the descriptor number is
  // never written to again, whoever reuses it.
  base::Status Close();

  // The open file's descriptor, -1 once closed. Close through Close().
  int fd() const;
  const std::string& path() const { return path_; }

 private:
  void Write(Level level, std::string_view message);

  mutable std::mutex mutex_;
  base::FileDescriptor file_;
  const std::string path_;
  const Clock clock_;
  std::string line_;  // reused for every line, under the lock
};

// Logger::Open of the work directory's "monitoring.log".
base::Result<std::unique_ptr<Logger>> OpenMonitoringLog(Logger::Clock clock = nullptr);

}  // namespace quenmar::monitoring
