#pragma once

// The figures of a run: per test, over the rows whose timestamp lies within
// the test's span, and over the whole run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/run_dir.h"

namespace quenmar::report {

// The traffic columns hold what the traffic grew by since the previous
// row, so over a span they are summed; every other column is a level.
bool IsTrafficColumn(std::string_view column);
// The object and SQL counters of `dumpsys meminfo` ("O_Views", ...).
bool IsDumpsysColumn(std::string_view column);

// The app's own columns, which the per-test table and the comparison use.
inline constexpr char kAppCpu[] = "C_ID";
inline constexpr char kAppMemory[] = "M_ID";
inline constexpr char kTrafficTotal[] = "D_ID";
inline constexpr char kTrafficIn[] = "D_IN_ID";
inline constexpr char kTrafficOut[] = "D_OUT_ID";
inline constexpr char kPackets[] = "O_DPacket_ID";

// The figures of one column over some rows (at least one).
struct Figures {
  bool traffic = false;
  std::size_t rows = 0;
  double sum = 0;
  double first = 0;
  double last = 0;
  double min = 0;
  double mean = 0;
  double max = 0;
  // Only over the whole run: the median and the 95th percentile, linearly
  // interpolated between the two nearest ranks.
  double p50 = 0;
  double p95 = 0;
};

// The figures of `values` (not empty); with `percentiles`, p50 and p95 too.
Figures ComputeFigures(const std::vector<double>& values, std::size_t from, std::size_t to, bool traffic,
                       bool percentiles);

// The p-th percentile (0 to 100) of sorted values, linearly interpolated
// between the nearest ranks.
double Percentile(const std::vector<double>& sorted, double p);

// How a test ended, from its final status code (or from "testsStatus.json"
// when there is no timeline).
enum class Outcome { kPassed, kFailed, kError, kIgnored, kAssumptionFailure, kNotEnded, kOther, kUnknown };
std::string_view OutcomeText(Outcome outcome);
// Whether the outcome marks a test that went wrong.
bool IsFailure(Outcome outcome);

struct TestSummary {
  std::string class_name;
  std::string test;
  std::optional<int> code;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  Outcome outcome = Outcome::kUnknown;
  // From "testsStatus.json", for a failed test.
  std::string stack_trace;
  // The first and one past the last row inside the span. A test that never
  // ended spans until the next test starts, or to the last row.
  std::size_t row_from = 0;
  std::size_t row_to = 0;
  // One per column of the results, or none when no row lies in the span.
  std::vector<Figures> metrics;

  // The figures of `column`, or nullptr.
  const Figures* Metric(const std::vector<std::string>& columns, std::string_view column) const;
};

struct Summary {
  std::optional<std::string> status;
  std::optional<std::string> duration_text;
  std::optional<double> duration_ms;
  std::vector<std::string> columns;
  std::vector<TestSummary> tests;
  // One per column, or none when there is no row.
  std::vector<Figures> run;
  // First and last timestamp, when there are rows.
  std::int64_t first_timestamp = 0;
  std::int64_t last_timestamp = 0;
  std::size_t rows = 0;
};

Summary Summarize(const RunDir& run);

// "class#test", the name a person reads.
std::string TestLabel(const TestSummary& test);

}  // namespace quenmar::report
