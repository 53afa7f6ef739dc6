/*
 * Hands the values of the "monitor" option to LaunchMonitoring and returns its status unchanged.
 */
#include "action/monitoring_action.h"

#include "monitoring/launch.h"

namespace quenmar::action {

base::Status StartMonitoring(const cli::Context& context) {
  return monitoring::LaunchMonitoring(context.StringSlice("monitor"));
}

}  // namespace quenmar::action
