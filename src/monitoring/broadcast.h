#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "monitoring/logger.h"

namespace quenmar::monitoring {

// Runs the activity manager "am" with `args` (from the search path, no
// shell, null standard streams) and waits for it, after the info line
// "Executing command: am 'arg1' 'arg2' ...". Fails when am cannot be
// started or does not end with exit status 0 ("exit status 255").
base::Status RunAm(Logger& logger, const std::vector<std::string>& args);

}  // namespace quenmar::monitoring
