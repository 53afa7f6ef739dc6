/*
 * Holds the settings of one call with their defaults, the usage text, and the function that fills
 * the settings from the arguments. Whatever the command line leaves out keeps the initial value
 * given here.
 */
#pragma once

// The command line of quenmar-report.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "report/compare.h"

namespace quenmar::report {

// Goes to stdout for --help and to stderr after a usage error. The defaults it names are plain
// text, so they must be kept in step with Options by hand.
inline constexpr char kUsage[] =
    "usage: quenmar-report RUN_DIR [-o report.html] [--json summary.json]\n"
    "       quenmar-report --baseline BASE_DIR RUN_DIR [--threshold PERCENT] [-o report.html] [--json summary.json]\n"
    "\n"
    "Reads the files a measured run left in its work directory (probe.results, tests.timeline,\n"
    "testsStatus.json, test.status, test.duration), pulled into RUN_DIR, and writes a\n"
    "self-contained HTML report (default report.html) and, with --json, a JSON summary.\n"
    "With --baseline, compares each test with the same test of BASE_DIR and exits with status 1\n"
    "when a test's app CPU mean, app memory maximum or traffic grew by more than PERCENT\n"
    "(default 10).\n"
    "Exit status: 0 done, 1 cost regression, 2 usage error or a run that cannot be read or written.\n";

struct Options {
  std::string run_dir;
  std::optional<std::string> baseline_dir;
  double threshold = kDefaultThreshold;
  std::string html_path = "report.html";
  std::optional<std::string> json_path;
  // When set, parsing stopped at the help option, so run_dir may be empty and must not be used.
  bool help = false;
};

// `args` without the program name. Options may come before or after
// RUN_DIR, as "--name value" or "--name=value".
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace quenmar::report
