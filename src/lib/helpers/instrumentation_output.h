#pragma once

// Turns the raw output of "am instrument -r" into one record per test.

#include <string_view>
#include <vector>

#include "lib/helpers/test_status.h"

namespace quenmar::lib::helpers {

// One record per test named in a "INSTRUMENTATION_STATUS: test=" line, in
// the order in which the tests first appear. Never fails, whatever the input.
//
// A test's outcome and trace come from the first of these that speaks of it:
//   1. an entry for it in the JUnit failure listing ("There were N failures:
//      ... FAILURES!!!"): failed, with the entry's text as its trace;
//   2. an end block of its status blocks with a failure code (-1 or -2):
//      failed, with the "stack=" value of the last such block (empty when
//      that block has none);
//   3. a last status block that is a start block (the test never finished:
//      the process crashed): failed, with the activity manager's short
//      message ("Process crashed.");
//   4. otherwise: passed, with an empty trace.
std::vector<TestStatus> getTestStatus(std::string_view output);

}  // namespace quenmar::lib::helpers
