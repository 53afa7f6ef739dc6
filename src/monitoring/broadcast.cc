#include "monitoring/broadcast.h"

#include "runtime/process.h"
#include "util/exec.h"

namespace quenmar::monitoring {

base::Status RunAm(Logger& logger, const std::vector<std::string>& args) {
  logger.Infof("Executing command: {}", util::CommandLineText("am", args));
  auto pid = runtime::StartProcess({.program = "am", .args = args});
  if (!pid) return std::unexpected(pid.error());
  auto status = runtime::WaitProcess(*pid);
  if (!status) return std::unexpected(status.error());
  if (!status->Success()) return base::Fail(status->Text());
  return base::Ok();
}

}  // namespace quenmar::monitoring
