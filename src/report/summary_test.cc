// The figures of testdata/small_run, worked out by hand from its files:
// rows every 200 ms from t0 = 1700000000000, k = 0..9, and four tests:
//   testAdd       [t0+100, t0+500]   rows k=1,2   passed
//   testDiv[a,b]  [t0+600, t0+1000]  rows k=3,4,5 failed (both ends inside)
//   testFetch     [t0+1100, t0+1150] no row
//   testCrash     from t0+1300, never ended: rows k=7,8,9
// and demo.Extra#testOnlyStatus, known from testsStatus.json alone.

#include "report/summary.h"

#include <string>

#include <gtest/gtest.h>

#include "report/json_reader.h"
#include "report/run_dir.h"
#include "report/summary_json.h"

namespace quenmar::report {
namespace {

// The row timestamps are kT0 + 200 * k, so a span given as an offset turns into row numbers by
// dividing by 200.
constexpr std::int64_t kT0 = 1700000000000;

// The build has to define `QUENMAR_REPORT_TESTDATA` as a string literal naming the test data
// directory.
const std::string kSmallRun = std::string(QUENMAR_REPORT_TESTDATA) + "/small_run";

// Reads the directory afresh for each caller, so no test depends on another. The data is expected
// to read without notes; the first one is printed if there are any.
Summary SmallRun() {
  auto run = ReadRunDir(kSmallRun);
  EXPECT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->notes.empty()) << run->notes.front();
  return Summarize(*run);
}

// Tests fill this by position, so the order of the fields is the order of the numbers in every
// `ExpectLevel` call: first, last, min, mean, max.
struct Level {
  double first, last, min, mean, max;
};

void ExpectLevel(const Summary& summary, const TestSummary& test, std::string_view column, Level want) {
  const Figures* f = test.Metric(summary.columns, column);
  // ASSERT returns from this helper only. The calling test goes on to its next column, but the
  // null pointer is never dereferenced here.
  ASSERT_NE(f, nullptr) << column;
  EXPECT_FALSE(f->traffic) << column;
  EXPECT_DOUBLE_EQ(f->first, want.first) << TestLabel(test) << " " << column;
  EXPECT_DOUBLE_EQ(f->last, want.last) << TestLabel(test) << " " << column;
  EXPECT_DOUBLE_EQ(f->min, want.min) << TestLabel(test) << " " << column;
  EXPECT_DOUBLE_EQ(f->mean, want.mean) << TestLabel(test) << " " << column;
  EXPECT_DOUBLE_EQ(f->max, want.max) << TestLabel(test) << " " << column;
}

void ExpectSum(const Summary& summary, const TestSummary& test, std::string_view column, double sum) {
  const Figures* f = test.Metric(summary.columns, column);
  ASSERT_NE(f, nullptr) << column;
  // Checks the classification too: a traffic column taken for a level would still carry a sum, but
  // the JSON would show other figures for it.
  EXPECT_TRUE(f->traffic) << column;
  EXPECT_DOUBLE_EQ(f->sum, sum) << TestLabel(test) << " " << column;
}

TEST(SummaryTest, RunStatusAndDuration) {
  const Summary summary = SmallRun();
  EXPECT_EQ(summary.status, "failed");
  EXPECT_EQ(summary.duration_text, "2.5s");
  // The duration text "2.5s" and the 2500 ms are separate fields of the run; neither is computed
  // from the other in `Summarize`.
  EXPECT_EQ(summary.duration_ms, 2500);
  EXPECT_EQ(summary.rows, 10u);
  EXPECT_EQ(summary.columns.size(), 10u);
}

TEST(SummaryTest, TestsInStartOrderWithSpansCodesAndOutcomes) {
  const Summary summary = SmallRun();
  // Fatal, because the loop below indexes `summary.tests` for each expected entry.
  ASSERT_EQ(summary.tests.size(), 5u);
  // The first four entries follow the timeline. testOnlyStatus comes last because tests without a
  // timeline entry are appended after the others, and its unset code doesn't make it "not ended":
  // its outcome comes from the status text.
  const struct {
    std::string_view class_name, test;
    std::optional<int> code;
    std::optional<std::int64_t> start, end;
    Outcome outcome;
    std::size_t rows;
  } want[] = {
      {"demo.Calc", "testAdd", 0, kT0 + 100, kT0 + 500, Outcome::kPassed, 2},
      {"demo.Calc", "testDiv[a,b]", -2, kT0 + 600, kT0 + 1000, Outcome::kFailed, 3},
      {"demo.Net", "testFetch", 0, kT0 + 1100, kT0 + 1150, Outcome::kPassed, 0},
      {"demo.Net", "testCrash", std::nullopt, kT0 + 1300, std::nullopt, Outcome::kNotEnded, 3},
      {"demo.Extra", "testOnlyStatus", std::nullopt, std::nullopt, std::nullopt, Outcome::kPassed, 0},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const TestSummary& test = summary.tests[i];
    EXPECT_EQ(test.class_name, want[i].class_name);
    EXPECT_EQ(test.test, want[i].test);
    EXPECT_EQ(test.code, want[i].code) << test.test;
    EXPECT_EQ(test.start, want[i].start) << test.test;
    EXPECT_EQ(test.end, want[i].end) << test.test;
    EXPECT_EQ(test.outcome, want[i].outcome) << test.test;
    // For testFetch both searches land on row 6, at t0+1200, the first row after the span, so the
    // difference is 0. testCrash starts at t0+1300, so its rows run from 7 to the end, 10.
    EXPECT_EQ(test.row_to - test.row_from, want[i].rows) << test.test;
    // Metrics are all or nothing: one entry per column when the span has a row, none otherwise.
    EXPECT_EQ(test.metrics.size(), want[i].rows == 0 ? 0u : summary.columns.size()) << test.test;
  }
  // The failure's trace comes from testsStatus.json.
  EXPECT_EQ(summary.tests[1].stack_trace,
            "java.lang.ArithmeticException: / by zero\n\tat demo.Calc.testDiv(Calc.java:9)");
}

TEST(SummaryTest, TrafficColumnsAreSummedOverATestsRows) {
  const Summary summary = SmallRun();
  const TestSummary& add = summary.tests[0];
  // The terms are the values of rows 1 and 2, in row order; the sums below are written the same
  // way.
  ExpectSum(summary, add, "D_ID", 300 + 600);
  ExpectSum(summary, add, "D_IN_ID", 200 + 400);
  ExpectSum(summary, add, "D_OUT_ID", 100 + 200);
  ExpectSum(summary, add, "O_DPacket_ID", 3 + 6);
  // Rows exactly at the start and at the end belong to the test.
  const TestSummary& div = summary.tests[1];
  // Row 3 lies exactly on the start but adds 0, so this sum only proves that the end, row 5 with
  // 500, is included. The start is covered by the row count of 3 and by the first C_ID value of
  // this test.
  ExpectSum(summary, div, "D_ID", 0 + 1000 + 500);
  ExpectSum(summary, div, "D_IN_ID", 0 + 700 + 500);
  ExpectSum(summary, div, "D_OUT_ID", 0 + 300 + 0);
  ExpectSum(summary, div, "O_DPacket_ID", 0 + 10 + 5);
  // A test that never ended takes the rows up to the end.
  const TestSummary& crash = summary.tests[3];
  // Rows 7, 8 and 9. Together with 900 from testAdd and 1500 from testDiv this makes 3000, the sum
  // of the whole run, so rows 0 and 6, which belong to no test, add nothing.
  ExpectSum(summary, crash, "D_ID", 100 + 200 + 300);
  ExpectSum(summary, crash, "O_DPacket_ID", 1 + 2 + 3);
}

TEST(SummaryTest, OtherColumnsGiveFirstLastMinMeanMax) {
  const Summary summary = SmallRun();
  const TestSummary& add = summary.tests[0];
  // With just two rows, first equals min and last equals max. The tests with three rows below tell
  // these figures apart.
  ExpectLevel(summary, add, "C_PL", {20, 30, 20, 25, 30});
  ExpectLevel(summary, add, "M_PL", {1000100, 1000200, 1000100, 1000150, 1000200});
  ExpectLevel(summary, add, "C_ID", {5, 15, 5, 10, 15});
  ExpectLevel(summary, add, "M_ID", {100100, 100300, 100100, 100200, 100300});
  ExpectLevel(summary, add, "O_Views", {12, 20, 12, 16, 20});
  ExpectLevel(summary, add, "SQL_MEMORY_USED", {50, 60, 50, 55, 60});
  const TestSummary& div = summary.tests[1];
  // M_ID 100200, 100600, 100400: the maximum in the middle.
  ExpectLevel(summary, div, "M_ID", {100200, 100400, 100200, 100400, 100600});
  ExpectLevel(summary, div, "C_ID", {10, 30, 10, 20, 30});
  // The middle row is 60 as well: (60 + 60 + 90) / 3 = 70. The mean thus differs from the midpoint
  // of min and max, 75.
  ExpectLevel(summary, div, "SQL_MEMORY_USED", {60, 90, 60, 70, 90});
  const TestSummary& crash = summary.tests[3];
  // The rows are 2.5, 3.5 and 3, so the maximum is neither the first nor the last value.
  ExpectLevel(summary, crash, "C_ID", {2.5, 3, 2.5, 3, 3.5});
  // A falling column, 31, 31, 28: the last value is the minimum, and first and last must not be
  // swapped or sorted.
  ExpectLevel(summary, crash, "O_Views", {31, 28, 28, 30, 31});
}

TEST(SummaryTest, WholeRunAddsMedianAndNinetyFifthPercentile) {
  const Summary summary = SmallRun();
  ASSERT_EQ(summary.run.size(), summary.columns.size());
  // Returns a reference, so it can't use ASSERT, which needs a void function. A missing column is
  // recorded as a failure and the first column's figures stand in for it.
  auto run = [&](std::string_view column) -> const Figures& {
    for (std::size_t c = 0; c < summary.columns.size(); ++c) {
      if (summary.columns[c] == column) return summary.run[c];
    }
    ADD_FAILURE() << column;
    return summary.run[0];
  };
  // C_PL is 10, 20, ..., 100: the median lies halfway between the 5th and
  // 6th values; the 95th percentile at rank 0.95 * 9 = 8.55.
  const Figures& cpl = run("C_PL");
  EXPECT_DOUBLE_EQ(cpl.first, 10);
  EXPECT_DOUBLE_EQ(cpl.last, 100);
  EXPECT_DOUBLE_EQ(cpl.min, 10);
  EXPECT_DOUBLE_EQ(cpl.mean, 55);
  EXPECT_DOUBLE_EQ(cpl.max, 100);
  EXPECT_DOUBLE_EQ(cpl.p50, 55);
  // Rank 8.55 lies between 90 and 100: 90 + 0.55 * 10 = 95.5.
  EXPECT_DOUBLE_EQ(cpl.p95, 95.5);
  // D_ID sorted: 0 0 0 100 200 300 300 500 600 1000.
  const Figures& traffic = run("D_ID");
  EXPECT_TRUE(traffic.traffic);
  EXPECT_DOUBLE_EQ(traffic.sum, 3000);
  EXPECT_DOUBLE_EQ(traffic.min, 0);
  EXPECT_DOUBLE_EQ(traffic.mean, 300);
  EXPECT_DOUBLE_EQ(traffic.max, 1000);
  // Rank 4.5 lies between the 5th and 6th values, 200 and 300, hence 250.
  EXPECT_DOUBLE_EQ(traffic.p50, 250);
  // 600 + 0.55 * (1000 - 600) = 820. The steep last step makes this column sensitive to a wrong
  // rank.
  EXPECT_DOUBLE_EQ(traffic.p95, 820);
  // C_ID sorted: 0 0 2.5 3 3.5 5 10 15 20 30.
  const Figures& cpu = run("C_ID");
  EXPECT_DOUBLE_EQ(cpu.mean, 8.9);
  // Halfway between 3.5 and 5. The 95th percentile is 20 + 0.55 * 10 = 25.5.
  EXPECT_DOUBLE_EQ(cpu.p50, 4.25);
  EXPECT_DOUBLE_EQ(cpu.p95, 25.5);
}

TEST(SummaryTest, PercentilesInterpolateBetweenNearestRanks) {
  // A single value has rank 0 for every p, and the upper neighbour is clamped to the same index.
  EXPECT_DOUBLE_EQ(Percentile({7}, 50), 7);
  EXPECT_DOUBLE_EQ(Percentile({7}, 95), 7);
  EXPECT_DOUBLE_EQ(Percentile({1, 2}, 50), 1.5);
  EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4, 5}, 50), 3);
  EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4, 5}, 95), 4.8);
  // Rank 4 is the last index, so the clamp on the upper neighbour is what keeps the read in
  // bounds.
  EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4, 5}, 100), 5);
  EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4, 5}, 0), 1);
}

TEST(SummaryTest, JsonSummaryHoldsTheSameFigures) {
  auto run = ReadRunDir(kSmallRun);
  ASSERT_TRUE(run);
  const Summary summary = Summarize(*run);
  // No comparison is passed, so the text holds just the run's own keys.
  const std::string text = SummaryJson(summary, run->notes);
  auto json = ParseJson(text);
  ASSERT_TRUE(json) << json.error().message() << "\n" << text;
  EXPECT_EQ(json->Find("status")->text, "failed");
  // Numbers are compared as text here and below, which also pins how they are written: no trailing
  // ".0", and timestamps with all their digits.
  EXPECT_EQ(json->Find("duration_ms")->text, "2500");
  const JsonValue& tests = *json->Find("tests");
  ASSERT_EQ(tests.items.size(), 5u);
  const JsonValue& add = tests.items[0];
  EXPECT_EQ(add.Find("class")->text, "demo.Calc");
  EXPECT_EQ(add.Find("test")->text, "testAdd");
  EXPECT_EQ(add.Find("code")->text, "0");
  EXPECT_EQ(add.Find("start")->text, "1700000000100");
  EXPECT_EQ(add.Find("end")->text, "1700000000500");
  const JsonValue& metrics = *add.Find("metrics");
  ASSERT_EQ(metrics.members.size(), 10u);
  // Traffic: only the sum; other columns: the five figures in this order.
  const JsonValue& traffic = *metrics.Find("D_IN_ID");
  ASSERT_EQ(traffic.members.size(), 1u);
  EXPECT_EQ(traffic.members[0].name, "sum");
  EXPECT_EQ(traffic.members[0].value.text, "600");
  const JsonValue& cpu = *metrics.Find("C_ID");
  std::vector<std::pair<std::string, std::string>> figures;
  // Names and values are collected in the order of the members, so the comparison fails on a
  // changed order as well as on a wrong figure.
  for (const auto& [name, value] : cpu.members) figures.emplace_back(name, value.text);
  EXPECT_EQ(figures, (std::vector<std::pair<std::string, std::string>>{
                         {"first", "5"}, {"last", "15"}, {"min", "5"}, {"mean", "10"}, {"max", "15"}}));
  // No row in its span: empty metrics. Never ended: null end and code.
  EXPECT_TRUE(tests.items[2].Find("metrics")->members.empty());
  // testCrash has no code and no end; both keys are still present, with null as their value.
  EXPECT_EQ(tests.items[3].Find("end")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(tests.items[3].Find("code")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(tests.items[3].Find("outcome")->text, "not ended");
  // The run's entries add the percentiles.
  const JsonValue& whole = *json->Find("run");
  std::vector<std::string> names;
  for (const auto& member : whole.Find("C_PL")->members) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "last", "min", "mean", "max", "p50", "p95"}));
  // Emptied because the same vector is filled again, now for a traffic column, which has no
  // "first" and "last" even over the whole run.
  names.clear();
  for (const auto& member : whole.Find("D_ID")->members) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sum", "min", "mean", "max", "p50", "p95"}));
  EXPECT_EQ(whole.Find("D_ID")->Find("p95")->text, "820");
  EXPECT_EQ(whole.Find("C_PL")->Find("p95")->text, "95.5");
}

}  // namespace
}  // namespace quenmar::report
