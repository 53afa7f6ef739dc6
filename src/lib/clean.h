#pragma once

// Clearing the work directory before a test run, and the result files
// after a failed one. Everything but the final status write is best
// effort: failures are logged and the cleaning goes on.

#include "base/error.h"

namespace quenmar::lib {

// Removes the dumpsys probe's leftover output files ("probe-dumpsys-*.txt"
// and its temporaries "out-*.txt"), empties "probe.log", "probe.err",
// "probe.results", "probe-dumpsys.results", "testsStatus.json" and
// "tests.timeline" in this order, stops dumpsys scripts left running, and
// writes "clean" to "test.status". Only the error of that last write is
// returned.
base::Status Clean();

// Empties "probe.results", "probe-dumpsys.results", "testsStatus.json" and
// "tests.timeline"; failures are logged. Never fails.
base::Status CleanResults();

}  // namespace quenmar::lib
