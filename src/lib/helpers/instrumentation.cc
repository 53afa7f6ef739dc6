#include "lib/helpers/instrumentation.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/helpers/instrumentation_output.h"
#include "log/log.h"
#include "util/exec.h"

namespace quenmar::lib::helpers {

base::Result<std::vector<TestStatus>> LaunchInstrumentation(std::string_view instrumentation,
                                                            const std::vector<std::string>& parameters,
                                                            base::Duration timeout, const runtime::Channel<int>* cancel,
                                                            util::OutputObserver observer) {
  if (instrumentation.empty()) return base::Fail("Empty instrumentation");

  std::vector<std::string> args;
  args.reserve(parameters.size() + 4);
  args.insert(args.end(), {"instrument", "-r", "-w"});
  args.insert(args.end(), parameters.begin(), parameters.end());
  args.emplace_back(instrumentation);

  util::CommandOutput run = util::SimpleExecWithTimeout("am", args, timeout, cancel, std::move(observer));
  if (!run.status) {
    // The output may be large: the message is built around it in place,
    // in the room the output was handed over with, so that it is kept once.
    std::string message = std::move(run.output);
    const std::string head = fmt::format(
        "instrumentation {} terminated with errors: {}\nOutput:\n======", instrumentation, run.status.error());
    message.insert(0, head);
    message.append("======");
    return std::unexpected(base::Error(std::move(message)));
  }
  if (!run.output.empty()) log::WriteLine("Test output: ", run.output);
  return getTestStatus(run.output);
}

}  // namespace quenmar::lib::helpers
