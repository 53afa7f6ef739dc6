/*
 * Joins the line and its line feed first, so both go out in one call.
 */
#include "watchdog/direct_output.h"

#include <string>

#include <unistd.h>

#include "base/files.h"

namespace quenmar::watchdog {

void writeDirectLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  (void)base::WriteAll(STDOUT_FILENO, text, "/dev/stdout");
}

}  // namespace quenmar::watchdog
