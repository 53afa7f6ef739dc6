#pragma once

// The line layout of "monitoring.log": three key=value pairs and a line
// feed, as in
//   time="2021-06-01T14:03:59Z" level=info msg="Monitoring mode launch"

#include <ctime>
#include <string>
#include <string_view>

namespace quenmar::monitoring {

enum class Level { kInfo, kError };

// A value as the log writes it: nothing when empty; as it is when every
// character is an ASCII letter or digit or one of - . _ / @ ^ +; otherwise
// quoted with Go-style escapes (base::Quote).
void AppendLogValue(std::string& out, std::string_view value);

// `local` as an RFC 3339 date-time at whole seconds: "Z" for a zero offset
// (tm_gmtoff), else "+hh:mm" or "-hh:mm".
void AppendLogTime(std::string& out, const std::tm& local);

// A whole line, line feed included. The msg pair is left out when
// `message` is empty.
void AppendLogLine(std::string& out, const std::tm& local, Level level, std::string_view message);

}  // namespace quenmar::monitoring
