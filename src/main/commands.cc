/*
 * Connects the command table to the code that does the work. Each function here forwards its
 * context and returns the callee's status unchanged. DefaultActions then puts every action,
 * including MonitorAction, inside CatchErrors before the table receives it.
 */
#include "main/commands.h"

#include <utility>

#include "action/catch_errors.h"
#include "action/monitoring_action.h"
#include "lib/run_lock.h"
#include "lib/start.h"
#include "lib/start_background.h"
#include "watchdog/command.h"

namespace quenmar::main {

base::Status StartAction(const cli::Context& context) { return lib::Start(context); }

base::Status StartBackgroundAction(const cli::Context& context) { return lib::StartBackground(context); }

base::Status MonitoringAction(const cli::Context& context) { return action::StartMonitoring(context); }

base::Status WatchdogAction(const cli::Context& context) { return watchdog::WatchdogCommand(context); }

cli::Action WrapAction(cli::Action action) { return action::CatchErrors(std::move(action)); }

// start calls CatchErrors directly because it alone passes a second argument, the lock check; the
// others go through WrapAction.
Actions DefaultActions() {
  return Actions{
      // A detached run refused by the lock would find its console already
      // emptied: ask before relaunching.
      .start = action::CatchErrors(StartAction, lib::RunLock::CheckFree),
      .start_background = WrapAction(StartBackgroundAction),
      .monitor = WrapAction(MonitorAction),
      .monitoring = WrapAction(MonitoringAction),
      .watchdog = WrapAction(WatchdogAction),
  };
}

}  // namespace quenmar::main
