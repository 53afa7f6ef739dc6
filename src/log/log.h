#pragma once

// The console log: one line per call on standard output, with no time
// stamp, level or prefix. Composed texts (a command line, an error's
// message) are passed as arguments of "{}", so a percent sign or a brace
// inside data is printed unchanged.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quenmar::log {

// Reads the debug switch: on when the environment variable DEBUG is present,
// whatever its value. Read once; later calls return the first reading.
bool DebugEnabled();

// Writes `text` and a line feed to standard output in one gathering write,
// without copying `text` (it may be the whole output of a test run). A
// failed write is ignored.
void WriteLine(std::string_view text);

// The same for `prefix` followed by `text`: a large text logged with a
// fixed introduction ("Test output: ") without a formatted copy of it.
void WriteLine(std::string_view prefix, std::string_view text);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
  WriteLine(std::string_view(line.data(), line.size()));
}

template <typename... Args>
void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (DebugEnabled()) Logf(format, std::forward<Args>(args)...);
}

// Ends the process at once with exit status 1, from any thread; nothing
// else is cleaned up.
[[noreturn]] void Exit1();

template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  Logf(format, std::forward<Args>(args)...);
  Exit1();
}

// Replaces the content of the file at `path` with `message` (no line feed
// added). Failures are printed, never returned.
void LogError(const std::string& path, std::string_view message);

}  // namespace quenmar::log
