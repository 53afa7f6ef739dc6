/*
 * Builds log lines by appending to a string the caller owns. The time is formatted first, then
 * time, level and message each pass through the same plain-or-quoted choice. No state is kept and
 * no clock is read here.
 */
#include "monitoring/log_line.h"

#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "base/quote.h"

namespace quenmar::monitoring {
namespace {

// Explicit ranges keep the locale out of the decision, and bytes from 0x80 up fail them whether
// char is signed or not. An empty value counts as plain.
bool IsPlain(std::string_view value) {
  for (const char c : value) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return false;
  }
  return true;
}

// "info" or "error".
std::string_view LevelWord(Level level) { return level == Level::kError ? "error" : "info"; }

}  // namespace

void AppendLogValue(std::string& out, std::string_view value) {
  if (IsPlain(value)) {
    out.append(value);
  } else {
    base::AppendQuoted(out, value);
  }
}

void AppendLogTime(std::string& out, const std::tm& local) {
  // fmt formats numbers without any locale.
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (local.tm_gmtoff == 0) {
    out.push_back('Z');
    return;
  }
  // Seconds of an offset are dropped; the sign is that of the minutes.
  const long minutes = local.tm_gmtoff / 60;
  // An offset of -12600 gives -210 minutes: the sign goes out first, then 210 splits into 03:30.
  // An offset of -30 truncates to 0 and becomes +00:00.
  out.push_back(minutes < 0 ? '-' : '+');
  const long magnitude = std::labs(minutes);
  fmt::format_to(std::back_inserter(out), "{:02d}:{:02d}", magnitude / 60, magnitude % 60);
}

void AppendLogLine(std::string& out, const std::tm& local, Level level, std::string_view message) {
  // Built apart because the quoting choice needs the whole value; the colons always force quotes.
  std::string time;
  time.reserve(32);
  AppendLogTime(time, local);
  out.append("time=");
  AppendLogValue(out, time);
  out.append(" level=");
  AppendLogValue(out, LevelWord(level));
  if (!message.empty()) {
    out.append(" msg=");
    AppendLogValue(out, message);
  }
  out.push_back('\n');
}

}  // namespace quenmar::monitoring
