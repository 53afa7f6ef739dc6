#pragma once

// Clearing the work directory before a test run, and the result files
// after a failed one. Everything but the final status write is best
// effort: failures are logged and the cleaning goes on.

#include "base/error.h"

namespace quenmar::lib {

// Removes the dumpsys probe's leftover output files ("probe-dumpsys-*.txt"
// and its temporaries "out-*.txt"), empties "probe.log", "probe.err",
// "probe.results", "probe-dumpsys.results" and "testsStatus.json" in this
// order, stops dumpsys scripts left running, and writes "clean" to
// "test.status". Only the error of that last write is returned.
base::Status Clean();

// Empties "probe.results", "probe-dumpsys.results" and "testsStatus.json";
// failures are logged. Never fails.
base::Status CleanResults();

// Finds the dumpsys scripts still running in a snapshot of the process list
// and stops each with "kill". The API level ("getprop
// ro.build.version.sdk") chooses the listing: 22 and below the old one,
// from 23 on the new one. Fails when the level or the listing cannot be
// had; a failed kill is only logged.
base::Status cleanDumpsysProcesses();

// "top -b -n 1 | grep dumpsys.sh": a line names a script when its 13th
// field (the process's second word) is the script's full path.
base::Status cleanDumpsysProcessesForNewAndroidVersion();

// "top -n 1 | grep sh": a line whose 10th field (the process name) is
// "sh" names a script only when the process's command line shows that it
// runs the script (second word the script's full path); other shells are
// left alone.
base::Status cleanDumpsysProcessesForOldAndroidVersion();

}  // namespace quenmar::lib
