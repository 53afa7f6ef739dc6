/*
 * Checks the comparison at two levels. The CompareTest cases build small summaries in memory with
 * MakeSummary and look at what Growth and Compare return: percentages, matched indexes, flags and
 * leftover tests. The other cases run the report program as a child process and check its exit
 * code and its output, in places also the JSON and HTML it writes. They expect exit code 0 for a
 * pass, 1 for a cost regression, and 2 for wrong usage or a file that cannot be opened.
 */
#include "report/compare.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/json_reader.h"
#include "testing/run.h"
#include "testing/temp_dir.h"

namespace quenmar::report {
namespace {

using quenmar::testing::TempDir;

const std::string kCompareDir = std::string(QUENMAR_REPORT_TESTDATA) + "/compare";

// A summary of tests with one row each, from (class, name, {column: value}).
struct TestRow {
  std::string class_name, test;
  std::vector<std::pair<std::string, double>> values;
};

// Works in two passes, because a test's metrics run parallel to the full column list, which is
// known only after all rows are read. Columns keep the order in which they first appear. A row
// that lacks a column other rows have gets 0 there, while a row with no values at all keeps its
// metrics empty and so stands for a test without figures.
Summary MakeSummary(const std::vector<TestRow>& rows) {
  Summary summary;
  for (const TestRow& row : rows) {
    TestSummary test;
    test.class_name = row.class_name;
    test.test = row.test;
    for (const auto& [column, value] : row.values) {
      if (std::find(summary.columns.begin(), summary.columns.end(), column) == summary.columns.end()) {
        summary.columns.push_back(column);
      }
    }
    summary.tests.push_back(std::move(test));
  }
  for (std::size_t t = 0; t < rows.size(); ++t) {
    if (rows[t].values.empty()) continue;
    for (const std::string& column : summary.columns) {
      double value = 0;
      for (const auto& [name, v] : rows[t].values) {
        if (name == column) value = v;
      }
      // A single sample per column, which is why the cases below can expect the same growth in all
      // five figures of a level.
      summary.tests[t].metrics.push_back(ComputeFigures({value}, 0, 1, IsTrafficColumn(column), false));
    }
  }
  return summary;
}

TEST(CompareTest, GrowthInPercentOfTheBaseline) {
  EXPECT_DOUBLE_EQ(Growth(10, 11.5), 15);
  EXPECT_DOUBLE_EQ(Growth(10, 9), -10);
  // The change is divided by the size of the baseline, not its signed value: (-5 + 10) * 100 / 10
  // = 50. A rise from a negative value thus counts as growth.
  EXPECT_DOUBLE_EQ(Growth(-10, -5), 50);
  EXPECT_EQ(Growth(0, 0), 0);
  EXPECT_TRUE(std::isinf(Growth(0, 1)) && Growth(0, 1) > 0);
}

// Puts one column into one test on both sides, so a row's result must show at the level of the
// figure, the test and the whole comparison. The table keeps over and regression apart because a
// figure can pass the threshold without gating: O_Views doubles and is marked, but causes no
// regression.
TEST(CompareTest, OnlyTheAppsCpuMeanMemoryMaximumAndTrafficMakeARegression) {
  const struct {
    std::string column;
    double base, run;
    bool over, regression;
  } cases[] = {
      {"C_ID", 10, 11.5, true, true},        // mean +15 %
      {"C_ID", 10, 11, false, false},        // exactly +10 %: not more than the threshold
      {"C_ID", 10, 5, false, false},         // less is never a regression
      {"M_ID", 1000, 1200, true, true},      // max +20 %
      {"D_ID", 100, 111, true, true},        // traffic sums
      {"D_IN_ID", 100, 111, true, true},     //
      {"D_OUT_ID", 0, 1, true, true},        // grew from nothing
      {"O_DPacket_ID", 10, 12, true, true},  //
      {"O_Views", 10, 20, true, false},      // marked, but no build fails on it
      {"C_PL", 10, 50, true, false},         // the whole device: not the app's cost
      {"SQL_MEMORY_USED", 10, 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column + " " + std::to_string(c.base) + " -> " + std::to_string(c.run));
    const Summary base = MakeSummary({{"k", "t", {{c.column, c.base}}}});
    const Summary run = MakeSummary({{"k", "t", {{c.column, c.run}}}});
    const Comparison comparison = Compare(base, run, 10);
    ASSERT_EQ(comparison.tests.size(), 1u);
    const auto& changes = comparison.tests[0].changes;
    // A traffic column's one figure is its sum; a level has five.
    ASSERT_EQ(changes.size(), IsTrafficColumn(c.column) ? 1u : 5u);
    // All figures of a level move alike here, although only one of them gates, such as the mean
    // for C_ID. The regression flags checked next depend on that one alone.
    for (const FigureChange& change : changes) EXPECT_EQ(change.over, c.over) << change.figure;
    EXPECT_EQ(comparison.tests[0].regression, c.regression);
    EXPECT_EQ(comparison.regression, c.regression);
  }
}

// The base keys are repeated 0, gone 0, repeated 1 and same 0 of class other. In the run, repeated
// 0 and 1 sit at indexes 1 and 2 and match base indexes 0 and 2. The third repeated has no
// partner, and same is under class k instead of other, so both stay unmatched like new. The paired
// values are equal, hence no regression.
TEST(CompareTest, TestsAreMatchedByClassAndNameInOrderOfOccurrence) {
  const Summary base = MakeSummary({
      {"k", "repeated", {{"C_ID", 10}}},
      {"k", "gone", {{"C_ID", 10}}},
      {"k", "repeated", {{"C_ID", 20}}},
      {"other", "same", {{"C_ID", 1}}},
  });
  const Summary run = MakeSummary({
      {"k", "new", {{"C_ID", 10}}},
      {"k", "repeated", {{"C_ID", 10}}},
      {"k", "repeated", {{"C_ID", 20}}},
      {"k", "repeated", {{"C_ID", 30}}},
      {"k", "same", {{"C_ID", 1}}},
  });
  const Comparison comparison = Compare(base, run, 10);
  ASSERT_EQ(comparison.tests.size(), 2u);
  EXPECT_EQ(comparison.tests[0].base_index, 0u);
  EXPECT_EQ(comparison.tests[0].run_index, 1u);
  EXPECT_EQ(comparison.tests[1].base_index, 2u);
  EXPECT_EQ(comparison.tests[1].run_index, 2u);
  EXPECT_FALSE(comparison.regression);
  EXPECT_EQ(comparison.only_in_base, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(comparison.only_in_run, (std::vector<std::size_t>{0, 3, 4}));
}

// The base summary has no columns, so there is nothing to set beside the run's C_ID. The pair must
// still be listed among the matched tests, not among those of one run only.
TEST(CompareTest, ATestWithoutFiguresOnOneSideIsMatchedButNotCompared) {
  const Summary base = MakeSummary({{"k", "t", {}}});
  const Summary run = MakeSummary({{"k", "t", {{"C_ID", 50}}}});
  const Comparison comparison = Compare(base, run, 10);
  ASSERT_EQ(comparison.tests.size(), 1u);
  EXPECT_TRUE(comparison.tests[0].changes.empty());
  EXPECT_FALSE(comparison.regression);
}

// testdata/compare: demo.A#one's CPU mean (+5 %), memory maximum (+5 %)
// and traffic (+10 %) stay within 10 %, its O_Views (+40 %) does not but
// fails no build; demo.A#two's CPU mean grew by 15 %.
TEST(CompareReportTest, ExitsWithOneOnACostRegressionAndListsTestsOfOneRun) {
  // No --threshold is given, so the default of 10 applies; the traffic growth of exactly 10 % does
  // not exceed it.
  TempDir out;
  const auto result = testing::Run({QUENMAR_REPORT_BINARY, "--baseline", kCompareDir + "/base", kCompareDir + "/new",
                                    "-o", out.Path("r.html"), "--json", out.Path("s.json")});
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  // A regression is a result of the comparison, not a failure of the program, so it is told on
  // standard output and standard error stays empty.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "report: " + out.Path("r.html") + "\nsummary: " + out.Path("s.json") + "\ncompared with " +
                            kCompareDir +
                            "/base: 2 tests side by side, 1 only in the baseline, 1 only in this run\n"
                            "regression: demo.A#two: C_ID mean 20.00 -> 23.00 (+15.0%)\n"
                            "cost regression: grew by more than 10%\n");

  auto json = ParseJson(testing::ReadFileOrDie(out.Path("s.json")));
  ASSERT_TRUE(json) << json.error().message();
  const JsonValue& comparison = *json->Find("comparison");
  EXPECT_TRUE(comparison.Find("regression")->boolean);
  // The reader gives a number as text, so this also fixes that the threshold is written without
  // decimals.
  EXPECT_EQ(comparison.Find("threshold")->text, "10");
  const JsonValue& tests = *comparison.Find("tests");
  ASSERT_EQ(tests.items.size(), 2u);
  EXPECT_EQ(tests.items[0].Find("test")->text, "one");
  EXPECT_FALSE(tests.items[0].Find("regression")->boolean);
  EXPECT_TRUE(tests.items[1].Find("regression")->boolean);
  std::vector<std::string> over;
  // Collects the marked figures in the order Compare adds them. All five of O_Views are over, yet
  // the test's regression flag above is false, since none of them gates.
  for (const JsonValue& change : tests.items[0].Find("changes")->items) {
    if (change.Find("over")->boolean) over.push_back(change.Find("column")->text + " " + change.Find("figure")->text);
  }
  EXPECT_EQ(over,
            (std::vector<std::string>{"O_Views first", "O_Views last", "O_Views min", "O_Views mean", "O_Views max"}));
  EXPECT_EQ(comparison.Find("only_in_baseline")->items.at(0).Find("test")->text, "onlyBase");
  EXPECT_EQ(comparison.Find("only_in_run")->items.at(0).Find("test")->text, "onlyNew");

  // The page must give the same verdict and the same unmatched tests as the JSON.
  const std::string html = testing::ReadFileOrDie(out.Path("r.html"));
  EXPECT_NE(html.find("id=\"verdict\">Regression"), std::string::npos);
  EXPECT_NE(html.find("<ul id=\"only-in-baseline\"><li>demo.A#onlyBase</li></ul>"), std::string::npos);
  EXPECT_NE(html.find("<ul id=\"only-in-run\"><li>demo.A#onlyNew</li></ul>"), std::string::npos);
}

// The one regression at the default threshold is the 15 % of demo.A#two, which is below 20, so the
// same two directories now pass.
TEST(CompareReportTest, AHigherThresholdLetsTheSameRunsPass) {
  TempDir out;
  const auto result = testing::Run({QUENMAR_REPORT_BINARY, "--baseline", kCompareDir + "/base", kCompareDir + "/new",
                                    "--threshold", "20", "-o", out.Path("r.html")});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("no cost regression over 20%\n"), std::string::npos) << result.out;
  // A run against itself never regresses.
  const auto same = testing::Run({QUENMAR_REPORT_BINARY, "--baseline", kCompareDir + "/new", kCompareDir + "/new",
                                  "--threshold=0", "-o", out.Path("r.html")});
  // Growth between equal values is 0, and 0 is not more than a threshold of 0.
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
}

// The names a and b are placeholders in the rows about arguments: those expect the complaint about
// the option or operand, not one about opening a directory. The rows that use the temporary
// directory get past the arguments and fail on a missing run, a missing baseline or an output
// directory that does not exist. In the last of these the message names the file with .new added,
// the name under which the output is opened.
TEST(ReportCommandTest, UsageErrorsAndRunsThatCannotBeReadExitWithTwo) {
  TempDir out;
  const std::string html = out.Path("r.html");
  const struct {
    std::vector<std::string> args;
    std::string error;  // the first line on standard error
  } cases[] = {
      {{}, "quenmar-report: no RUN_DIR given"},
      {{"a", "b"}, "quenmar-report: one RUN_DIR expected, got 2"},
      {{"a", "--bogus"}, "quenmar-report: unknown option \"--bogus\""},
      {{"a", "-o"}, "quenmar-report: option -o needs a value"},
      {{"a", "--json="}, "quenmar-report: option --json needs a value"},
      {{"a", "--baseline", "b", "--threshold", "-1"},
       "quenmar-report: --threshold: \"-1\" is not a percentage (a number from 0 on)"},
      {{"a", "--baseline", "b", "--threshold", "ten"},
       "quenmar-report: --threshold: \"ten\" is not a percentage (a number from 0 on)"},
      {{"a", "--threshold", "5"}, "quenmar-report: --threshold needs --baseline"},
      {{out.Path("none"), "-o", html}, "quenmar-report: open " + out.Path("none") + ": no such file or directory"},
      {{out.path(), "--baseline", out.Path("none"), "-o", html},
       "quenmar-report: baseline: open " + out.Path("none") + ": no such file or directory"},
      {{out.path(), "-o", out.Path("no/such/dir/r.html")},
       "quenmar-report: open " + out.Path("no/such/dir/r.html.new") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    // The program's own path comes first, so the row with no arguments runs it bare.
    std::vector<std::string> argv = {QUENMAR_REPORT_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = testing::Run(argv);
    EXPECT_EQ(result.exit_code, 2) << c.error;
    // Notes about the (empty) run directory come first; the error ends it.
    EXPECT_NE(result.err.find(c.error + "\n"), std::string::npos) << result.err;
  }
  // Help that was asked for is no usage error: it exits with 0 and goes to standard output.
  const auto help = testing::Run({QUENMAR_REPORT_BINARY, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: quenmar-report RUN_DIR")) << help.out;
}

// Missing run files are turned into notes instead of errors, so the exit code stays 0. The same
// note has to reach the reader in three places: standard error, where the program name and run
// directory precede it, the page and the JSON.
TEST(ReportCommandTest, AnEmptyRunDirectoryStillGivesAReportThatSaysWhatIsMissing) {
  TempDir run;
  TempDir out;
  const auto result =
      testing::Run({QUENMAR_REPORT_BINARY, run.path(), "-o", out.Path("r.html"), "--json", out.Path("s.json")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("quenmar-report: " + run.path() + ": probe.results: missing: no measures\n"),
            std::string::npos)
      << result.err;
  const std::string html = testing::ReadFileOrDie(out.Path("r.html"));
  EXPECT_NE(html.find("<li>probe.results: missing: no measures</li>"), std::string::npos);
  // Compared as a whole, so the order of keys and notes, the indentation and the null for an
  // unknown status or duration are all fixed here. Without --baseline there is no comparison key.
  EXPECT_EQ(testing::ReadFileOrDie(out.Path("s.json")),
            "{\n"
            "  \"status\": null,\n"
            "  \"duration_ms\": null,\n"
            "  \"tests\": [],\n"
            "  \"run\": {},\n"
            "  \"notes\": [\n"
            "    \"test.status: missing: run status unknown\",\n"
            "    \"test.duration: missing: run duration unknown\",\n"
            "    \"probe.results: missing: no measures\",\n"
            "    \"tests.timeline: missing: tests have no time spans, so no per-test figures\",\n"
            "    \"testsStatus.json: missing: no test outcomes\"\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace quenmar::report
