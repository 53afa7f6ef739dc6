#pragma once

// Runs one Android instrumentation with the activity manager and reads the
// outcome of each of its tests from what it printed.

#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "lib/helpers/test_status.h"
#include "runtime/channel.h"
#include "util/exec.h"

namespace quenmar::lib::helpers {

// Runs "am instrument -r -w <parameters...> <instrumentation>" within
// `timeout`, logs its output ("Test output: ...") and returns the records
// of getTestStatus. A failing test is not an error; an error means the
// instrumentation did not run to its end:
//   "Empty instrumentation" (nothing is run), or
//   "instrumentation <component> terminated with errors: <exec error>\n"
//   "Output:\n======<output>======".
// A value arriving in `cancel` ends the run early, as the time limit does,
// with "Canceled" as the cause. `observer` sees the output while it
// arrives (util::OutputObserver).
base::Result<std::vector<TestStatus>> LaunchInstrumentation(std::string_view instrumentation,
                                                            const std::vector<std::string>& parameters,
                                                            base::Duration timeout,
                                                            const runtime::Channel<int>* cancel = nullptr,
                                                            util::OutputObserver observer = {});

}  // namespace quenmar::lib::helpers
