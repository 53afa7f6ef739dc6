#include "monitoring/broadcast.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runtime/process.h"

namespace quenmar::monitoring {

base::Status RunAm(Logger& logger, const std::vector<std::string>& args) {
  logger.Infof("Executing command: am '{}'", fmt::join(args, "' '"));
  auto path = runtime::LookPath("am");
  if (!path) return std::unexpected(path.error());
  // An argument reaches the program only up to its first NUL byte: refuse
  // rather than send a step name cut short.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return base::Failf("fork/exec {}: invalid argument", *path);
  }
  auto pid = runtime::StartProcess({.program = *path, .args = args});
  if (!pid) return std::unexpected(pid.error());
  auto status = runtime::WaitProcess(*pid);
  if (!status) return std::unexpected(status.error());
  if (!status->Success()) return base::Fail(status->Text());
  return base::Ok();
}

}  // namespace quenmar::monitoring
