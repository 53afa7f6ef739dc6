/*
 * Turns a run that has already been read into a `Summary`: figures over all its rows, then one
 * `TestSummary` per test. `Summarize` walks the timeline first, maps each test's span to a
 * half-open row range by binary search, and hands that range to `FiguresOver`, which calls
 * `ComputeFigures` once per column. Tests known only from `run.outcomes` follow, without rows. The
 * searches need `results.timestamps` in ascending order, and `metrics` and `run` line up by index
 * with `columns`.
 */
#include "report/summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace quenmar::report {

bool IsTrafficColumn(std::string_view column) {
  return column == kTrafficTotal || column == kTrafficIn || column == kTrafficOut || column == kPackets;
}

bool IsDumpsysColumn(std::string_view column) {
  // `kPackets` begins with "O_" too, so traffic columns have to be ruled out before the prefixes
  // are tried.
  return !IsTrafficColumn(column) && (column.starts_with("O_") || column.starts_with("SQL_"));
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Ranks run from 0 to size - 1. For {1, 2, 3, 4, 5} and p = 95 the rank is 3.8, so the result is
  // 4 + (5 - 4) * 0.8 = 4.8.
  const double rank = p * static_cast<double>(sorted.size() - 1) / 100;
  const auto below = static_cast<std::size_t>(std::floor(rank));
  // At p = 100, or with a single value, `below` is already the last index; the clamp keeps `above`
  // inside the vector.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (rank - static_cast<double>(below));
}

namespace {

// Sums and interpolations of decimal values carry binary rounding noise
// (819.9999999999995 for 820); six decimals are more than any column has.
double Tidy(double value) {
  // From 1e9 on, scaling by 1e6 gives 1e15 or more, close to where a double stops holding whole
  // numbers exactly, so rounding would gain nothing.
  if (std::fabs(value) >= 1e9) return value;
  return std::round(value * 1e6) / 1e6;
}

}  // namespace

// The range is [from, to) and must hold at least one row: `values[from]` is read unchecked and the
// mean divides by the row count. `FiguresOver` turns empty ranges away beforehand.
Figures ComputeFigures(const std::vector<double>& values, std::size_t from, std::size_t to, bool traffic,
                       bool percentiles) {
  Figures f;
  f.traffic = traffic;
  f.rows = to - from;
  f.first = values[from];
  f.last = values[to - 1];
  // Starting from a real value rather than the default 0 keeps 0 from becoming the minimum of an
  // all-positive column.
  f.min = f.max = values[from];
  for (std::size_t i = from; i < to; ++i) {
    f.sum += values[i];
    f.min = std::min(f.min, values[i]);
    f.max = std::max(f.max, values[i]);
  }
  // The mean is taken from the raw sum, before the next line rounds it, so rounding happens once.
  f.mean = Tidy(f.sum / static_cast<double>(f.rows));
  f.sum = Tidy(f.sum);
  if (percentiles) {
    // Sorting works on a copy because the caller's values must stay in row order, parallel to the
    // timestamps.
    std::vector<double> sorted(values.begin() + static_cast<std::ptrdiff_t>(from),
                               values.begin() + static_cast<std::ptrdiff_t>(to));
    std::sort(sorted.begin(), sorted.end());
    f.p50 = Tidy(Percentile(sorted, 50));
    f.p95 = Tidy(Percentile(sorted, 95));
  }
  return f;
}

std::string_view OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPassed: return "passed";
    case Outcome::kFailed: return "failed";
    case Outcome::kError: return "error";
    case Outcome::kIgnored: return "ignored";
    case Outcome::kAssumptionFailure: return "assumption failure";
    case Outcome::kNotEnded: return "not ended";
    case Outcome::kOther: return "other";
    case Outcome::kUnknown: return "unknown";
  }
  return "unknown";
}

bool IsFailure(Outcome outcome) {
  // Ignored tests, assumption failures and the two undetermined outcomes, `kOther` and `kUnknown`,
  // don't count as failures.
  return outcome == Outcome::kFailed || outcome == Outcome::kError || outcome == Outcome::kNotEnded;
}

const Figures* TestSummary::Metric(const std::vector<std::string>& columns, std::string_view column) const {
  // A test without rows has no metrics although `columns` is filled, so indexing by column would
  // run past the end. `columns` must come from the same `Summary` as the test.
  if (metrics.empty()) return nullptr;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == column) return &metrics[c];
  }
  return nullptr;
}

std::string TestLabel(const TestSummary& test) { return test.class_name + "#" + test.test; }

namespace {

// The instrumentation's status codes of a test's last block.
Outcome OutcomeOfCode(std::optional<int> code) {
  // Only the code decides: an entry with an end time but no code still counts as not ended.
  if (!code) return Outcome::kNotEnded;
  switch (*code) {
    case 0: return Outcome::kPassed;
    case -1: return Outcome::kError;
    case -2: return Outcome::kFailed;
    case -3: return Outcome::kIgnored;
    case -4: return Outcome::kAssumptionFailure;
    default: return Outcome::kOther;
  }
}

std::vector<Figures> FiguresOver(const Results& results, std::size_t from, std::size_t to, bool percentiles) {
  std::vector<Figures> figures;
  if (from >= to) return figures;
  figures.reserve(results.columns.size());
  for (std::size_t c = 0; c < results.columns.size(); ++c) {
    figures.push_back(ComputeFigures(results.values[c], from, to, IsTrafficColumn(results.columns[c]), percentiles));
  }
  return figures;
}

}  // namespace

Summary Summarize(const RunDir& run) {
  Summary summary;
  summary.status = run.status;
  summary.duration_text = run.duration_text;
  // Nanoseconds to milliseconds: 2500000000 becomes 2500.
  if (run.duration_ns) summary.duration_ms = static_cast<double>(*run.duration_ns) / 1e6;
  const Results& results = run.results;
  summary.columns = results.columns;
  summary.rows = results.rows();
  if (results.rows() > 0) {
    summary.first_timestamp = results.timestamps.front();
    summary.last_timestamp = results.timestamps.back();
  }
  summary.run = FiguresOver(results, 0, results.rows(), true);

  std::map<std::pair<std::string_view, std::string_view>, const TestOutcome*> outcomes;
  // The keys are views into `run`'s strings, so nothing is copied. If a test occurs twice, the
  // later outcome replaces the earlier one.
  for (const TestOutcome& outcome : run.outcomes) outcomes[{outcome.class_name, outcome.test}] = &outcome;
  std::map<std::pair<std::string_view, std::string_view>, bool> in_timeline;

  const auto& ts = results.timestamps;
  for (std::size_t i = 0; i < run.timeline.size(); ++i) {
    const TimelineEntry& entry = run.timeline[i];
    TestSummary test;
    test.class_name = entry.class_name;
    test.test = entry.test;
    test.code = entry.code;
    test.start = entry.start;
    test.end = entry.end;
    test.outcome = OutcomeOfCode(entry.code);
    in_timeline[{entry.class_name, entry.test}] = true;
    // Only the stack trace is taken from here; the outcome of a timeline test rests on its code.
    if (auto found = outcomes.find({entry.class_name, entry.test}); found != outcomes.end()) {
      test.stack_trace = found->second->stack_trace;
    }
    // `lower_bound` for the start and `upper_bound` for the end make both ends inclusive. With
    // rows every 200 ms, a span of 600 to 1000 takes rows 3, 4 and 5, so `row_from` is 3 and
    // `row_to` is 6.
    test.row_from = static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), entry.start) - ts.begin());
    if (entry.end) {
      test.row_to = static_cast<std::size_t>(std::upper_bound(ts.begin(), ts.end(), *entry.end) - ts.begin());
    } else if (i + 1 < run.timeline.size()) {
      // `lower_bound` here leaves a row stamped exactly at the next test's start to that next
      // test.
      test.row_to =
          static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), run.timeline[i + 1].start) - ts.begin());
    } else {
      test.row_to = ts.size();
    }
    // An end before the start could put `row_to` below `row_from`, and the unsigned difference
    // would wrap; this makes the range empty instead.
    test.row_to = std::max(test.row_to, test.row_from);
    test.metrics = FiguresOver(results, test.row_from, test.row_to, false);
    summary.tests.push_back(std::move(test));
  }
  // Tests known only from their outcome (no timeline, or one that missed
  // them) have no span and so no figures.
  // "testsStatus.json" keeps no order: these go by class and name.
  std::vector<const TestOutcome*> unplaced;
  for (const TestOutcome& outcome : run.outcomes) {
    if (!in_timeline.contains({outcome.class_name, outcome.test})) unplaced.push_back(&outcome);
  }
  std::sort(unplaced.begin(), unplaced.end(), [](const TestOutcome* a, const TestOutcome* b) {
    return std::tie(a->class_name, a->test) < std::tie(b->class_name, b->test);
  });
  for (const TestOutcome* outcome_ptr : unplaced) {
    const TestOutcome& outcome = *outcome_ptr;
    TestSummary test;
    test.class_name = outcome.class_name;
    test.test = outcome.test;
    // Any other status text becomes `kUnknown`. Code, start and end stay unset and the row range
    // stays 0 to 0.
    test.outcome = outcome.status == "success"  ? Outcome::kPassed
                   : outcome.status == "failed" ? Outcome::kFailed
                                                : Outcome::kUnknown;
    test.stack_trace = outcome.stack_trace;
    summary.tests.push_back(std::move(test));
  }
  return summary;
}

}  // namespace quenmar::report
