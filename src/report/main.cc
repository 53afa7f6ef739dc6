// quenmar-report: turns the files of a measured run into an HTML report, a
// JSON summary and, against a baseline run, a verdict a build can gate on.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "report/compare.h"
#include "report/html.h"
#include "report/options.h"
#include "report/run_dir.h"
#include "report/summary.h"
#include "report/summary_json.h"

namespace quenmar::report {
namespace {

constexpr int kExitRegression = 1;
// Shared by usage errors, runs that cannot be read and reports that cannot be written, so that a
// build can tell a failed comparison from status 1, a measured growth.
constexpr int kExitTrouble = 2;

// Notes go to stderr, which leaves stdout to the result lines, and they have no effect on the exit
// status.
void PrintNotes(const RunDir& run) {
  for (const std::string& note : run.notes) fmt::print(stderr, "quenmar-report: {}: {}\n", run.path, note);
}

std::string FormatValue(double value) { return fmt::format("{:.2f}", value); }

int Main(const std::vector<std::string>& args) {
  auto options = ParseOptions(args);
  if (!options) {
    fmt::print(stderr, "quenmar-report: {}\n{}", options.error(), kUsage);
    return kExitTrouble;
  }
  if (options->help) {
    fmt::print("{}", kUsage);
    return 0;
  }
  auto run = ReadRunDir(options->run_dir);
  if (!run) {
    fmt::print(stderr, "quenmar-report: {}\n", run.error());
    return kExitTrouble;
  }
  PrintNotes(*run);
  const Summary summary = Summarize(*run);

  // These stand outside the block below because comparison_input holds the addresses of comparison
  // and base_summary, and both are handed to RenderHtml and SummaryJson after that block has
  // ended.
  std::optional<RunDir> base_run;
  Summary base_summary;
  Comparison comparison;
  std::optional<ComparisonInput> comparison_input;
  if (options->baseline_dir) {
    auto base = ReadRunDir(*options->baseline_dir);
    if (!base) {
      fmt::print(stderr, "quenmar-report: baseline: {}\n", base.error());
      return kExitTrouble;
    }
    base_run = std::move(*base);
    PrintNotes(*base_run);
    base_summary = Summarize(*base_run);
    comparison = Compare(base_summary, summary, options->threshold);
    comparison_input = ComparisonInput{&comparison, &base_summary, *options->baseline_dir};
  }
  // Null without a baseline: the one sign, for the two writers and for the end of this function,
  // that there is nothing to compare.
  const ComparisonInput* compared = comparison_input ? &*comparison_input : nullptr;

  // The files are written before the verdict, so a regression still leaves the report behind. A
  // failed write returns 2 and the verdict is not reached.
  if (auto written = base::WriteFileReplace(options->html_path, RenderHtml(*run, summary, compared)); !written) {
    fmt::print(stderr, "quenmar-report: {}\n", written.error());
    return kExitTrouble;
  }
  fmt::print("report: {}\n", options->html_path);
  if (options->json_path) {
    if (auto written = base::WriteFileReplace(*options->json_path, SummaryJson(summary, run->notes, compared));
        !written) {
      fmt::print(stderr, "quenmar-report: {}\n", written.error());
      return kExitTrouble;
    }
    fmt::print("summary: {}\n", *options->json_path);
  }
  if (!compared) return 0;

  fmt::print("compared with {}: {} tests side by side, {} only in the baseline, {} only in this run\n",
             *options->baseline_dir, comparison.tests.size(), comparison.only_in_base.size(),
             comparison.only_in_run.size());
  for (const TestComparison& test : comparison.tests) {
    for (const FigureChange& change : test.changes) {
      // A change over the threshold in a figure that does not gate is not listed as a regression.
      if (!change.over || !change.gating) continue;
      // run_index counts in this run's tests, so the label comes from summary and not from
      // base_summary. An infinite growth has no useful percentage and is put in words; a finite
      // 12.34 prints as "+12.3%".
      fmt::print("regression: {}: {} {} {} -> {} ({})\n", TestLabel(summary.tests[test.run_index]), change.column,
                 change.figure, FormatValue(change.base), FormatValue(change.run),
                 std::isinf(change.growth) ? std::string("from zero") : fmt::format("{:+.1f}%", change.growth));
    }
  }
  if (comparison.regression) {
    fmt::print("cost regression: grew by more than {}%\n", comparison.threshold);
    return kExitRegression;
  }
  fmt::print("no cost regression over {}%\n", comparison.threshold);
  return 0;
}

}  // namespace
}  // namespace quenmar::report

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quenmar::report::Main(args);
}
