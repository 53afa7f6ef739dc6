#pragma once

// The JSON summary of a run:
//   {"status", "duration_ms", "tests": [{"class", "test", "code", "start",
//    "end", "outcome", "metrics": {COLUMN: {...}}}], "run": {COLUMN: {...}},
//    "notes": [...]}
// A test's entry of a traffic column is {"sum"}, of any other column
// {"first", "last", "min", "mean", "max"}; a test without a row in its span
// has empty metrics. The run's entries add "min", "mean" and "max" to a
// traffic column's sum, and "p50" and "p95" to every entry. Unknown values
// (no status file, a test that never ended) are null. With a comparison,
// "comparison" holds it.

#include <string>

#include "report/compare.h"
#include "report/run_dir.h"
#include "report/summary.h"

namespace quenmar::report {

struct ComparisonInput {
  const Comparison* comparison;
  const Summary* base;
  std::string base_path;
};

std::string SummaryJson(const Summary& summary, const std::vector<std::string>& notes,
                        const ComparisonInput* comparison = nullptr);

}  // namespace quenmar::report
