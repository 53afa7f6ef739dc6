/*
 * Logs an activity manager command first, then runs it, so a failed start still leaves its log
 * line.
 */
#include "monitoring/broadcast.h"

#include "runtime/run.h"
#include "util/exec.h"

namespace quenmar::monitoring {

base::Status RunAm(Logger& logger, const std::vector<std::string>& args) {
  logger.Infof("Executing command: {}", util::CommandLineText("am", args));
  return runtime::RunProcess({.program = "am", .args = args});
}

}  // namespace quenmar::monitoring
