/*
 * Tests the reader at two levels: ReadRunDir on files in a temporary directory, and the three
 * parsers on text given in place. The directory cases mostly start from the complete run of
 * WriteRun and damage one file, and some follow the result on into Summarize. The parser cases mix
 * bad rows with good ones and check both what is kept and the exact notes. The wording of a note
 * is therefore fixed here as well, and changing it means changing these expectations.
 */
#include "report/run_dir.h"

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "report/summary.h"
#include "testing/temp_dir.h"

namespace quenmar::report {
namespace {

using quenmar::testing::TempDir;

constexpr char kHeader[] = "timestamp,D_ID,C_ID,M_ID\n";
// The span runs from the first to the last timestamp that WriteRun puts in the results, 1000 to
// 1400.
constexpr char kTimeline[] =
    "class,test,start,end,code\n"
    "c,t,1000,1400,0\n";

// A complete small run; each case takes one file away or empties it.
void WriteRun(const TempDir& dir) {
  dir.WriteFile(kResultsFile, std::string(kHeader) + "1000,5,1.00,10.00\n1200,7,3.00,12.00\n1400,1,2.00,11.00\n");
  dir.WriteFile(kTimelineFile, kTimeline);
  // Names the same test and class as kTimeline, so that the summary is expected to hold one test
  // and not two.
  dir.WriteFile(kTestsStatusFile, R"([{"Status":"success","StackTrace":"","TestName":"t","TestGroupName":"c"}])");
  dir.WriteFile(kStatusFile, "success");
  dir.WriteFile(kDurationFile, "1.5s");
}

// Goes through ten cases, each of the five files once missing and once empty. The notes are
// compared as a whole vector, so an extra note about another file would fail the case as well.
TEST(RunDirTest, MissingOrEmptyFilesAreSaidAndTheRestIsUsed) {
  const struct {
    const char* file;
    std::string_view missing_note;
    std::string_view empty_note;
  } cases[] = {
      {kResultsFile, "probe.results: missing: no measures", "probe.results: empty: no measures"},
      {kTimelineFile, "tests.timeline: missing: tests have no time spans, so no per-test figures",
       "tests.timeline: empty: tests have no time spans, so no per-test figures"},
      {kTestsStatusFile, "testsStatus.json: missing: no test outcomes", "testsStatus.json: empty: no test outcomes"},
      {kStatusFile, "test.status: missing: run status unknown", "test.status: empty: run status unknown"},
      {kDurationFile, "test.duration: missing: run duration unknown", "test.duration: empty: run duration unknown"},
  };
  for (const auto& c : cases) {
    for (const bool empty : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (empty ? " empty" : " missing"));
      TempDir dir;
      WriteRun(dir);
      if (empty) {
        dir.WriteFile(c.file, "");
      } else {
        // An assertion, since with the file still in place the rest of the case would test the
        // wrong thing.
        ASSERT_EQ(::unlink(dir.Path(c.file).c_str()), 0);
      }
      auto run = ReadRunDir(dir.path());
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(run->notes, std::vector<std::string>{std::string(empty ? c.empty_note : c.missing_note)});
      const Summary summary = Summarize(*run);
      const bool has_results = std::string_view(c.file) != kResultsFile;
      const bool has_timeline = std::string_view(c.file) != kTimelineFile;
      EXPECT_EQ(summary.status.has_value(), std::string_view(c.file) != kStatusFile);
      EXPECT_EQ(summary.duration_ms.has_value(), std::string_view(c.file) != kDurationFile);
      EXPECT_EQ(summary.rows, has_results ? 3u : 0u);
      // Three for the columns of kHeader after the timestamp; without the results file no column
      // is known.
      EXPECT_EQ(summary.run.size(), has_results ? 3u : 0u);
      // The test is known from either file; its figures need both the
      // timeline and the rows.
      ASSERT_EQ(summary.tests.size(), 1u);
      // Taking away the status, duration or outcomes file must leave these figures in place.
      EXPECT_EQ(summary.tests[0].metrics.size(), has_results && has_timeline ? 3u : 0u);
    }
  }
}

TEST(RunDirTest, AnEmptyDirectoryGivesAnEmptySummaryWithAllFiveNotes) {
  TempDir dir;
  auto run = ReadRunDir(dir.path());
  ASSERT_TRUE(run);
  // One note for each file that ReadRunDir looks for. The directory itself can be read, so the
  // call succeeds.
  EXPECT_EQ(run->notes.size(), 5u);
  const Summary summary = Summarize(*run);
  EXPECT_FALSE(summary.status);
  EXPECT_TRUE(summary.tests.empty());
  EXPECT_TRUE(summary.run.empty());
}

TEST(RunDirTest, ARunDirectoryThatCannotBeReadIsAnError) {
  TempDir dir;
  auto missing = ReadRunDir(dir.Path("nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.Path("nothing") + ": no such file or directory");
  const std::string file = dir.WriteFile("file", "x");
  // This path exists, so stat succeeds and the check for a directory has to refuse it.
  auto not_dir = ReadRunDir(file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message(), file + ": not a directory");
}

TEST(RunDirTest, ResultRowsThatCannotBeUsedAreLeftOutAndCounted) {
  // In the case with three refused rows, "2.", "+2" and "1e3" each break the number format, but
  // only the first is quoted in the note. The negative timestamp is refused although a measured
  // value may be negative, because timestamps go through the unsigned parser.
  const struct {
    std::string_view rows;
    std::size_t kept;
    std::string_view note;
  } cases[] = {
      {"1000,1,2.00,3.00\n1200,1,2.00\n1400,1,2.00,3.00\n", 2,
       "probe.results: 1 row left out: line 3: 3 fields, the header has 4"},
      {"1000,1,x,3.00\n1200,1,2.00,3.00\n", 1, "probe.results: 1 row left out: line 2: C_ID \"x\" is not a number"},
      {"1000,1,2.,3.00\n1200,1,+2,3.00\n1300,1,1e3,3.00\n1400,1,2.00,3.00\n", 1,
       "probe.results: 3 rows left out, the first: line 2: C_ID \"2.\" is not a number"},
      {"-5,1,2.00,3.00\n1200,1,2.00,3.00\n", 1,
       "probe.results: 1 row left out: line 2: timestamp \"-5\" is not a whole number"},
      // The collector writes whole blocks while it runs: a last row without
      // its line feed was cut, even when its fields look complete.
      {"1000,1,2.00,3.00\n1200,1,2.00,3", 1, "probe.results: 1 row left out: line 3: cut short (no line feed)"},
      {"1000,1,\"2\"x,3.00\n1200,1,2.00,3.00\n", 1,
       "probe.results: 1 row left out: line 2: text after a closing quotation mark"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    const Results results = ParseResults(std::string(kHeader) + std::string(c.rows), notes);
    EXPECT_EQ(results.rows(), c.kept) << c.rows;
    // Guards the undoing of half-stored rows. In the row with C_ID "x", the value before it is
    // already stored when the row is refused; if it stayed, the first column would hold 2 values
    // and not 1.
    for (const auto& column : results.values) EXPECT_EQ(column.size(), c.kept) << c.rows;
    EXPECT_EQ(notes, std::vector<std::string>{std::string(c.note)}) << c.rows;
  }
}

// The three texts stop the parser at different points: at the first name of the header, at the
// repeated column and, with a good header, only after the search for rows has found none.
TEST(RunDirTest, ResultsWithoutAUsableHeaderGiveNoMeasures) {
  const struct {
    std::string_view text;
    std::string_view note;
  } cases[] = {
      {"time,C_ID\n1,2\n", "probe.results: no header line starting with \"timestamp\": no measures"},
      {"timestamp,C_ID,C_ID\n1,2,3\n", "probe.results: column \"C_ID\" appears twice in the header: no measures"},
      {"timestamp,C_ID\n", "probe.results: no rows: no measures"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    const Results results = ParseResults(c.text, notes);
    EXPECT_EQ(results.rows(), 0u);
    EXPECT_EQ(notes, std::vector<std::string>{std::string(c.note)});
  }
}

TEST(RunDirTest, RowsOutOfOrderAreSortedByTime) {
  std::vector<std::string> notes;
  // Each value is the rank of its timestamp, so a column left behind by the sort would read 3, 1,
  // 2. Sorting is not reported, hence the empty notes.
  const Results results = ParseResults("timestamp,C_ID\n1400,3.00\n1000,1.00\n1200,2.00\n", notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(results.timestamps, (std::vector<std::int64_t>{1000, 1200, 1400}));
  EXPECT_EQ(results.values[0], (std::vector<double>{1, 2, 3}));
}

TEST(RunDirTest, TimelineRowsAsTheAgentWritesThem) {
  std::vector<std::string> notes;
  // The quoted names hold what would otherwise end a field or a row: a comma, doubled quotation
  // marks and a line feed. The last row has neither end nor code, as for a test that never ended.
  const auto entries = ParseTimeline(
      "class,test,start,end,code\n"
      "a.B,\"with, comma\",1000,1100,0\n"
      "a.B,\"say \"\"x\"\"\",1200,1300,-2\n"
      "a.B,\"two\nlines\",1400,,\n",
      notes);
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].test, "with, comma");
  // Comparing the optional with a number also fails when it is empty, so no separate check for a
  // value is needed.
  EXPECT_EQ(entries[0].end, 1100);
  EXPECT_EQ(entries[0].code, 0);
  EXPECT_EQ(entries[1].test, "say \"x\"");
  EXPECT_EQ(entries[1].code, -2);
  EXPECT_EQ(entries[2].test, "two\nlines");
  EXPECT_FALSE(entries[2].end);
  EXPECT_FALSE(entries[2].code);
}

TEST(RunDirTest, TimelineRowsThatCannotBeUsedAreLeftOut) {
  const struct {
    std::string_view row;
    std::string_view note;
  } cases[] = {
      {"a,b,1000,1100\n", "tests.timeline: 1 row left out: line 2: 4 fields, the header has 5"},
      {"a,b,x,1100,0\n", "tests.timeline: 1 row left out: line 2: start \"x\" is not a whole number"},
      {"a,b,1000,1100,\n", "tests.timeline: 1 row left out: line 2: an end without a code or a code without an end"},
      {"a,b,1000,900,0\n", "tests.timeline: 1 row left out: line 2: end \"900\" is not a time after the start"},
      {"a,b,1000,1100,ok\n", "tests.timeline: 1 row left out: line 2: code: integer \"ok\": invalid syntax"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    // A good row follows the bad one, so each case also shows that parsing goes on after a
    // refusal.
    const auto entries = ParseTimeline("class,test,start,end,code\n" + std::string(c.row) + "k,good,1,2,0\n", notes);
    ASSERT_EQ(entries.size(), 1u) << c.row;
    EXPECT_EQ(entries[0].test, "good");
    EXPECT_EQ(notes, std::vector<std::string>{std::string(c.note)});
  }
  std::vector<std::string> notes;
  // The right names in another order are refused too; read by position, class and test would
  // change places.
  EXPECT_TRUE(ParseTimeline("test,class,start,end,code\n", notes).empty());
  EXPECT_EQ(notes, std::vector<std::string>{
                       "tests.timeline: the header line is not \"class,test,start,end,code\": no test spans"});
}

TEST(RunDirTest, TestsStatusAsTheAgentWritesIt) {
  std::vector<std::string> notes;
  EXPECT_TRUE(ParseTestsStatus("null", notes).empty());
  EXPECT_TRUE(notes.empty());
  const auto outcomes =
      ParseTestsStatus(R"([{"Status":"failed","StackTrace":"x\u003cinit\u003e","TestName":"t","TestGroupName":"c"},)"
                       R"({"Status":"success","TestName":"no trace","TestGroupName":"c"},3])",
                       notes);
  // Of the three records, the second has no StackTrace and the third is a number, so both are
  // counted as left out.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].stack_trace, "x<init>");
  EXPECT_EQ(notes, std::vector<std::string>{
                       "testsStatus.json: 2 of 3 records left out: not an object of the four text members"});
  // The parsers add to the vector they are given, so the note from the call above has to go first.
  notes.clear();
  EXPECT_TRUE(ParseTestsStatus("[{", notes).empty());
  EXPECT_EQ(notes, std::vector<std::string>{
                       "testsStatus.json: not valid JSON: offset 2: expected a member name: no test outcomes"});
}

TEST(RunDirTest, ADurationThatCannotBeReadIsSaid) {
  TempDir dir;
  WriteRun(dir);
  dir.WriteFile(kDurationFile, "soon");
  auto run = ReadRunDir(dir.path());
  ASSERT_TRUE(run);
  // The text survives although it is no duration, so a report can still show what the file said.
  EXPECT_EQ(run->duration_text, "soon");
  EXPECT_FALSE(run->duration_ns);
  EXPECT_EQ(run->notes, std::vector<std::string>{"test.duration: \"soon\" is not a duration"});
}

}  // namespace
}  // namespace quenmar::report
