/*
 * Limits how often a faulting watchdog is started again, passing the count from one process to the
 * next through a file.
 */
#include "watchdog/crash_guard.h"

#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/numbers.h"
#include "util/paths.h"
#include "watchdog/direct_output.h"
#include "watchdog/files.h"
#include "watchdog/launch.h"

namespace quenmar::watchdog {
namespace {

// The restart count after this fault.
std::int64_t NextCount(const std::string& path) {
  auto content = base::ReadFile(path);
  if (!content) return 0;
  (void)base::RemoveFile(path);
  auto count = base::ParseInt(*content, 10, 64);
  if (!count) return 1;
  // The largest value stays above the limit rather than wrapping around.
  if (*count == std::numeric_limits<std::int64_t>::max()) return *count;
  // A stored 10 gives 11, which is over the limit. The file is already removed by then, so a later
  // fault counts from 0 again.
  return *count + 1;
}

}  // namespace

void restartAfterFault(const std::vector<std::string>& args, const WatchdogParams& params) {
  const std::string path = util::PrefixPath(kCountRestartFile);
  const std::int64_t count = NextCount(path);
  if (count > kRestartLimit) return;

  writeDirectLine(fmt::format("Error quenmar - Count restart : {}", count));
  // The wait grows with the count: none for 0, three units for 3. The file is written only
  // afterwards, so a process ended during the wait leaves no count.
  if (count > 0) std::this_thread::sleep_for(count * params.restart_unit);

  if (auto file = base::OpenCreateOrEmpty(path, 0666)) {
    (void)base::WriteAll(file->get(), fmt::format("{}", count), path);
  }
  (void)LaunchWatchDogBackground(params.program, args);
}

}  // namespace quenmar::watchdog
