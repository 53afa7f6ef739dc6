#pragma once

// A run beside a baseline run: tests matched by class and name, each of
// their figures compared, and the growth over a threshold marked.

#include <string>
#include <vector>

#include "report/summary.h"

namespace quenmar::report {

inline constexpr double kDefaultThreshold = 10;

struct FigureChange {
  std::string column;
  std::string figure;  // "mean", "max", "sum", ...
  double base = 0;
  double run = 0;
  // In percent of the baseline's value; infinite when it grew from zero.
  double growth = 0;
  // It grew by more than the threshold.
  bool over = false;
  // One of the figures a build fails on: the app's CPU mean, its memory
  // maximum, a traffic sum.
  bool gating = false;
};

struct TestComparison {
  // Indexes into the two summaries' tests.
  std::size_t base_index = 0;
  std::size_t run_index = 0;
  std::vector<FigureChange> changes;
  // A gating figure is over the threshold.
  bool regression = false;
};

struct Comparison {
  double threshold = kDefaultThreshold;
  std::vector<TestComparison> tests;
  // Indexes of the tests found in one run only.
  std::vector<std::size_t> only_in_base;
  std::vector<std::size_t> only_in_run;
  bool regression = false;
};

// The growth of `run` over `base` in percent: 0 when equal, infinite when
// something grew from zero.
double Growth(double base, double run);

// Matches the tests by class and name (a name that occurs several times
// matches in the order of occurrence) and compares every figure of the
// columns both runs have.
Comparison Compare(const Summary& base, const Summary& run, double threshold);

}  // namespace quenmar::report
