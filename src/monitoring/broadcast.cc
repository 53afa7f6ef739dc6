#include "monitoring/broadcast.h"

#include "runtime/process.h"
#include "util/exec.h"

namespace quenmar::monitoring {

base::Status RunAm(Logger& logger, const std::vector<std::string>& args) {
  logger.Infof("Executing command: {}", util::CommandLineText("am", args));
  auto pid = runtime::StartProcess({.program = "am", .args = args});
  QUENMAR_RETURN_IF_ERROR(pid);
  auto status = runtime::WaitProcess(*pid);
  QUENMAR_RETURN_IF_ERROR(status);
  if (!status->Success()) return base::Fail(status->Text());
  return base::Ok();
}

}  // namespace quenmar::monitoring
