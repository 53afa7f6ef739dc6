#pragma once

#include <string_view>

namespace quenmar::watchdog {

// Writes `line` and a line feed straight to standard output, in one write,
// outside the console log. A failed write is ignored.
void writeDirectLine(std::string_view line);

}  // namespace quenmar::watchdog
