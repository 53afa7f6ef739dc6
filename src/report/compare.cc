/*
 * Pairs the tests of two runs and works out how much each shared figure grew. Keys numbers
 * repeated tests so that each has a unique key, Compare looks up the run's keys among the
 * baseline's, and AddChange records one figure per call. A regression found there is passed up
 * from the figure to its test and then to the whole comparison. Tests without a partner end up in
 * the two index lists.
 */
#include "report/compare.h"

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace quenmar::report {
namespace {

using Key = std::tuple<std::string_view, std::string_view, std::size_t>;

// Each test's key: class, name and how many tests of that class and name
// came before it.
std::vector<Key> Keys(const Summary& summary) {
  // The keys hold views into the summary's strings, so the summary must outlive them and stay
  // unchanged. The second test of the same class and name gets number 1, the first 0.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> seen;
  std::vector<Key> keys;
  for (const TestSummary& test : summary.tests) {
    const std::size_t n = seen[{test.class_name, test.test}]++;
    keys.emplace_back(test.class_name, test.test, n);
  }
  return keys;
}

bool IsGating(std::string_view column, std::string_view figure) {
  return (column == kAppCpu && figure == "mean") || (column == kAppMemory && figure == "max") ||
         (IsTrafficColumn(column) && figure == "sum");
}

void AddChange(TestComparison& out, std::string_view column, std::string_view figure, double base, double run,
               double threshold) {
  FigureChange change;
  change.column = column;
  change.figure = figure;
  change.base = base;
  change.run = run;
  change.growth = Growth(base, run);
  // Strictly more: growth equal to the threshold passes, while infinite growth from zero exceeds
  // any finite threshold.
  change.over = change.growth > threshold;
  change.gating = IsGating(column, figure);
  if (change.over && change.gating) out.regression = true;
  out.changes.push_back(std::move(change));
}

}  // namespace

double Growth(double base, double run) {
  if (run == base) return 0;
  // Dividing by a zero baseline is avoided here; the sign of the infinity tells a rise from a
  // fall.
  if (base == 0) return run > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  return (run - base) * 100 / std::fabs(base);
}

Comparison Compare(const Summary& base, const Summary& run, double threshold) {
  Comparison comparison;
  comparison.threshold = threshold;
  const std::vector<Key> base_keys = Keys(base);
  const std::vector<Key> run_keys = Keys(run);
  std::map<Key, std::size_t> base_index;
  for (std::size_t i = 0; i < base_keys.size(); ++i) base_index[base_keys[i]] = i;
  // Stays false for baseline tests that no run test claims; the last loop lists those.
  std::vector<bool> base_matched(base_keys.size());

  for (std::size_t r = 0; r < run_keys.size(); ++r) {
    const auto found = base_index.find(run_keys[r]);
    if (found == base_index.end()) {
      comparison.only_in_run.push_back(r);
      continue;
    }
    base_matched[found->second] = true;
    TestComparison test;
    test.base_index = found->second;
    test.run_index = r;
    const TestSummary& b = base.tests[found->second];
    const TestSummary& n = run.tests[r];
    // Takes the run's column order. A column that either side has no figures for is skipped, so a
    // matched test may end with no changes.
    for (std::size_t c = 0; c < run.columns.size(); ++c) {
      const std::string& column = run.columns[c];
      const Figures* bf = b.Metric(base.columns, column);
      const Figures* nf = n.Metric(run.columns, column);
      if (bf == nullptr || nf == nullptr) continue;
      if (IsTrafficColumn(column)) {
        AddChange(test, column, "sum", bf->sum, nf->sum, threshold);
        continue;
      }
      AddChange(test, column, "first", bf->first, nf->first, threshold);
      AddChange(test, column, "last", bf->last, nf->last, threshold);
      AddChange(test, column, "min", bf->min, nf->min, threshold);
      AddChange(test, column, "mean", bf->mean, nf->mean, threshold);
      AddChange(test, column, "max", bf->max, nf->max, threshold);
    }
    if (test.regression) comparison.regression = true;
    comparison.tests.push_back(std::move(test));
  }
  for (std::size_t i = 0; i < base_matched.size(); ++i) {
    if (!base_matched[i]) comparison.only_in_base.push_back(i);
  }
  return comparison;
}

}  // namespace quenmar::report
