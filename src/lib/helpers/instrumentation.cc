#include "lib/helpers/instrumentation.h"

#include "lib/helpers/instrumentation_output.h"
#include "log/log.h"
#include "util/exec.h"

namespace quenmar::lib::helpers {

base::Result<std::vector<TestStatus>> LaunchInstrumentation(std::string_view instrumentation,
                                                            const std::vector<std::string>& parameters,
                                                            base::Duration timeout,
                                                            const runtime::Channel<int>* cancel) {
  if (instrumentation.empty()) return base::Fail("Empty instrumentation");

  std::vector<std::string> args;
  args.reserve(parameters.size() + 4);
  args.insert(args.end(), {"instrument", "-r", "-w"});
  args.insert(args.end(), parameters.begin(), parameters.end());
  args.emplace_back(instrumentation);

  const util::CommandOutput run = util::SimpleExecWithTimeout("am", args, timeout, cancel);
  if (!run.status) {
    return base::Failf("instrumentation {} terminated with errors: {}\nOutput:\n======{}======", instrumentation,
                       run.status.error(), run.output);
  }
  if (!run.output.empty()) log::Logf("Test output: {}", run.output);
  return getTestStatus(run.output);
}

}  // namespace quenmar::lib::helpers
