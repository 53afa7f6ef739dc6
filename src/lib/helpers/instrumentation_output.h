#pragma once

// Turns the raw output of "am instrument -r" into one record per test.

#include <string_view>
#include <vector>

#include "lib/helpers/test_status.h"

namespace quenmar::lib::helpers {

// One record per test named in a "INSTRUMENTATION_STATUS: test=" line, in
// the order in which the tests first appear. A test is "failed" when the
// JUnit failure listing ("There were N failures: ... FAILURES!!!") has an
// entry for it, with the entry's text as its trace, or when its status
// blocks show that it failed or never finished (see the source). Never
// fails, whatever the input.
std::vector<TestStatus> getTestStatus(std::string_view output);

}  // namespace quenmar::lib::helpers
