#include "lib/helpers/test_timeline.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::helpers {
namespace {

using quenmar::testing::ReadFileOrDie;
using quenmar::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string Fixture(const std::string& name) {
  return ReadFileOrDie(std::string(QUENMAR_HELPERS_TESTDATA) + "/" + name);
}

TimelineRow Ended(std::string test_class, std::string test, std::int64_t start, std::int64_t end, int code) {
  return {std::move(test_class), std::move(test), start, end, code};
}

TimelineRow Unended(std::string test_class, std::string test, std::int64_t start) {
  return {std::move(test_class), std::move(test), start, std::nullopt, std::nullopt};
}

// The rows of `output` read in one piece at time 0.
std::vector<TimelineRow> Whole(std::string_view output, std::int64_t now = 0) {
  TestTimeline timeline;
  timeline.Read(output, now);
  return {timeline.Rows().begin(), timeline.Rows().end()};
}

// The rows of `output` read one byte at a time, each byte at the time of
// its position: every start and end then tells where its block's code line
// ended.
std::vector<TimelineRow> ByteByByte(std::string_view output) {
  TestTimeline timeline;
  for (std::size_t i = 0; i < output.size(); ++i) timeline.Read(output.substr(i, 1), static_cast<std::int64_t>(i));
  return {timeline.Rows().begin(), timeline.Rows().end()};
}

constexpr const char* kList = "demo.notes.ListTest";
constexpr const char* kEdit = "demo.notes.EditTest";
constexpr const char* kTitle = "demo.notes.TitleTest";

// Realistic runs read in one piece: which tests, in which order, how they
// ended.
TEST(TestTimelineTest, RealisticRuns) {
  const struct {
    std::string fixture;
    std::vector<TimelineRow> want;
  } cases[] = {
      {"all_pass.txt",
       {Ended(kList, "testOpen", 5, 5, 0), Ended(kList, "testScroll", 5, 5, 0), Ended(kList, "testSave", 5, 5, 0)}},
      {"two_failures.txt",
       {Ended(kList, "testOpen", 5, 5, -2), Ended(kList, "testScroll", 5, 5, 0), Ended(kList, "testSave", 5, 5, -2)}},
      // The same test name in two classes: two rows.
      {"two_classes.txt",
       {Ended(kList, "testOpen", 5, 5, 0), Ended(kList, "testScroll", 5, 5, 0), Ended(kEdit, "testOpen", 5, 5, -2),
        Ended(kEdit, "testUndo", 5, 5, 0)}},
      // The runner reported the crash in an end block.
      {"crash_reported.txt", {Ended(kList, "testOpen", 5, 5, 0), Ended(kList, "testScroll", 5, 5, -2)}},
      // The process died in the middle of the run before the runner could
      // report: testScroll never ended, testSave never started.
      {"crash_unreported.txt", {Ended(kList, "testOpen", 5, 5, 0), Unended(kList, "testScroll", 5)}},
      // Names with commas and quotation marks; a multi-line stack; an
      // ignored test and a failed assumption.
      {"parameterized.txt",
       {Ended(kTitle, "testTitle[0: short, plain]", 5, 5, 0), Ended(kTitle, "testTitle[1: \"quoted\", text]", 5, 5, -2),
        Ended(kTitle, "testLegacy", 5, 5, -3), Ended(kTitle, "testTablet", 5, 5, -4)}},
      // The activity manager's own error block names no test.
      {"not_installed.txt", {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Whole(Fixture(c.fixture), 5), ElementsAreArray(c.want)) << c.fixture;
  }
}

// Each start and end is noted when the line feed of its block's code line
// arrives.
TEST(TestTimelineTest, TimesAreThoseOfTheCodeLines) {
  const std::string output = Fixture("crash_unreported.txt");
  const std::vector<TimelineRow> rows = ByteByByte(output);
  ASSERT_EQ(rows.size(), 2u);
  const auto line_before = [&](std::int64_t feed) {
    const std::size_t end = static_cast<std::size_t>(feed);
    EXPECT_EQ(output[end], '\n');
    const std::size_t begin = output.rfind('\n', end - 1) + 1;
    return output.substr(begin, end - begin);
  };
  EXPECT_EQ(line_before(rows[0].Start), "INSTRUMENTATION_STATUS_CODE: 1");
  EXPECT_EQ(line_before(*rows[0].End), "INSTRUMENTATION_STATUS_CODE: 0");
  EXPECT_EQ(line_before(rows[1].Start), "INSTRUMENTATION_STATUS_CODE: 1");
  EXPECT_LT(rows[0].Start, *rows[0].End);
  EXPECT_LT(*rows[0].End, rows[1].Start);
}

// The output cut in two at every byte position, the first piece read at
// time 100 and the second at 200: the same rows, each time telling in which
// piece its code line ended.
TEST(TestTimelineTest, OutputSplitAtAnyByte) {
  for (const char* fixture : {"parameterized.txt", "crash_unreported.txt", "two_classes.txt"}) {
    SCOPED_TRACE(fixture);
    const std::string output = Fixture(fixture);
    const std::vector<TimelineRow> positions = ByteByByte(output);
    ASSERT_EQ(positions.size(), Whole(output).size());
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
      const auto time = [cut](std::int64_t position) -> std::int64_t {
        return static_cast<std::size_t>(position) < cut ? 100 : 200;
      };
      std::vector<TimelineRow> want = positions;
      for (TimelineRow& row : want) {
        row.Start = time(row.Start);
        if (row.End) row.End = time(*row.End);
      }
      // Taken as the runner takes them: the ended ones after each piece.
      TestTimeline timeline;
      timeline.Read(std::string_view(output).substr(0, cut), 100);
      std::vector<TimelineRow> rows = timeline.TakeEnded();
      timeline.Read(std::string_view(output).substr(cut), 200);
      for (std::vector<TimelineRow> more : {timeline.TakeEnded(), timeline.TakeAll()}) {
        rows.insert(rows.end(), more.begin(), more.end());
      }
      ASSERT_THAT(rows, ElementsAreArray(want)) << "cut at byte " << cut;
    }
  }
}

std::string Block(const std::string& test_class, const std::string& test, const std::string& code) {
  return "INSTRUMENTATION_STATUS: class=" + test_class + "\nINSTRUMENTATION_STATUS: id=AndroidJUnitRunner\n" +
         "INSTRUMENTATION_STATUS: test=" + test + "\nINSTRUMENTATION_STATUS_CODE: " + code + "\n";
}

TEST(TestTimelineTest, EdgeCases) {
  const struct {
    const char* name;
    std::string output;
    std::vector<TimelineRow> want;
  } cases[] = {
      {"empty output", "", {}},
      {"an end without a start starts when it ends", Block("C", "a", "0"), {Ended("C", "a", 7, 7, 0)}},
      {"a test run twice: two rows",
       Block("C", "a", "1") + Block("C", "a", "0") + Block("C", "a", "1") + Block("C", "a", "-1"),
       {Ended("C", "a", 7, 7, 0), Ended("C", "a", 7, 7, -1)}},
      {"an end closes the test of its own class and name",
       Block("C", "a", "1") + Block("D", "a", "1") + Block("C", "a", "0"),
       {Ended("C", "a", 7, 7, 0), Unended("D", "a", 7)}},
      {"codes that are no test's start or end pass",
       Block("C", "a", "2") + Block("C", "a", "1") + Block("C", "a", "-5") + Block("C", "a", "01"),
       {Unended("C", "a", 7)}},
      {"a block without a test line is the runner's own",
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS_CODE: 1\n" + Block("C", "a", "1"),
       {Unended("C", "a", 7)}},
      {"a block without a class line has an empty class",
       "INSTRUMENTATION_STATUS: test=a\nINSTRUMENTATION_STATUS_CODE: 1\n",
       {Unended("", "a", 7)}},
      {"CR LF line ends",
       "INSTRUMENTATION_STATUS: class=C\r\nINSTRUMENTATION_STATUS: test=a\r\n"
       "INSTRUMENTATION_STATUS_CODE: 1\r\nINSTRUMENTATION_STATUS: class=C\r\n"
       "INSTRUMENTATION_STATUS: test=a\r\nINSTRUMENTATION_STATUS_CODE: -2\r\n",
       {Ended("C", "a", 7, 7, -2)}},
      {"a code line without its line feed has not arrived yet",
       Block("C", "a", "1") + Block("C", "a", "0").substr(0, 99),
       {Unended("C", "a", 7)}},
      {"status keys only at the start of a line",
       "x INSTRUMENTATION_STATUS: test=b\nINSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=a\n"
       "  INSTRUMENTATION_STATUS_CODE: 0\nINSTRUMENTATION_STATUS_CODE: 1\n",
       {Unended("C", "a", 7)}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Whole(c.output, 7), ElementsAreArray(c.want)) << c.name;
  }
}

TEST(TestTimelineTest, OverlongNamesAreCutAtACharacter) {
  const std::string prefix = "INSTRUMENTATION_STATUS: test=";
  // "é" is two bytes; the limit falls inside one of them.
  std::string name(TestTimeline::kMaxLineBytes - prefix.size() - 1, 'a');
  name += "\xC3\xA9\xC3\xA9";
  const std::string output = "INSTRUMENTATION_STATUS: class=C\n" + prefix + name + "\nINSTRUMENTATION_STATUS_CODE: 1\n";
  const std::string kept(TestTimeline::kMaxLineBytes - prefix.size() - 1, 'a');
  EXPECT_THAT(Whole(output), ElementsAre(Unended("C", kept, 0)));
  EXPECT_THAT(ByteByByte(output), ElementsAre(::testing::Field(&TimelineRow::Test, kept)));
}

TEST(EncodeTimelineTest, HeaderRowsAndQuoting) {
  EXPECT_EQ(EncodeTimeline({}), "class,test,start,end,code\n");
  EXPECT_EQ(EncodeTimeline({
                Ended("demo.notes.ListTest", "testOpen", 1765854000123, 1765854001456, 0),
                Ended("demo.notes.TitleTest", "testTitle[0: short, plain]", 1765854001460, 1765854001999, -2),
                Ended("C", "say \"hi\"", 1, 2, -3),
                Ended("line\nbreak", "cr\rhere", 3, 4, -4),
                Unended("demo.notes.ListTest", "testScroll", 1765854002000),
            }),
            "class,test,start,end,code\n"
            "demo.notes.ListTest,testOpen,1765854000123,1765854001456,0\n"
            "demo.notes.TitleTest,\"testTitle[0: short, plain]\",1765854001460,1765854001999,-2\n"
            "C,\"say \"\"hi\"\"\",1,2,-3\n"
            "\"line\nbreak\",\"cr\rhere\",3,4,-4\n"
            "demo.notes.ListTest,testScroll,1765854002000,,\n");
}

TEST(UnixMillisTest, DropsTheRemainderAsTheCollectorDoes) {
  const std::chrono::system_clock::time_point time{std::chrono::nanoseconds(1765854000123999999)};
  EXPECT_EQ(UnixMillis(time), 1765854000123);
}

// Rows leave in the order the tests started, each once it and every test
// started before it have ended; an end still finds its row after earlier
// rows were taken.
TEST(TestTimelineTest, TakeEndedStopsAtATestStillRunning) {
  TestTimeline timeline;
  timeline.Read(
      Block("C", "a", "1") + Block("C", "a", "0") + Block("C", "b", "1") + Block("C", "c", "1") + Block("C", "c", "0"),
      1);
  EXPECT_THAT(timeline.TakeEnded(), ElementsAre(Ended("C", "a", 1, 1, 0)));
  EXPECT_THAT(timeline.TakeEnded(), IsEmpty());
  EXPECT_THAT(timeline.Rows(), ElementsAre(Unended("C", "b", 1), Ended("C", "c", 1, 1, 0)));
  timeline.Read(Block("C", "b", "-2") + Block("C", "d", "1"), 2);
  EXPECT_THAT(timeline.TakeEnded(), ElementsAre(Ended("C", "b", 1, 2, -2), Ended("C", "c", 1, 1, 0)));
  timeline.Read(Block("C", "e", "0"), 3);
  EXPECT_THAT(timeline.TakeAll(), ElementsAre(Unended("C", "d", 2), Ended("C", "e", 3, 3, 0)));
  EXPECT_THAT(timeline.Rows(), IsEmpty());
  // A late end of a test taken unended starts a row of its own.
  timeline.Read(Block("C", "d", "0"), 4);
  EXPECT_THAT(timeline.TakeAll(), ElementsAre(Ended("C", "d", 4, 4, 0)));
}

TEST(TimelineFileTest, HeaderAtOnceRowsAsTheyComeAndFailures) {
  TempDir dir;
  const std::string path = dir.WriteFile("tests.timeline", "an earlier run's rows, longer than the new ones\n");
  {
    TimelineFile file(path);
    file.Append({Ended("C", "a,b", 1, 2, 0)});
    file.Append({});
    ASSERT_TRUE(file.Finish({Unended("C", "c", 3)}));
  }
  EXPECT_EQ(ReadFileOrDie(path), "class,test,start,end,code\nC,\"a,b\",1,2,0\nC,c,3,,\n");

  // Created when missing; no rows: the header alone.
  const std::string fresh = dir.Path("fresh.timeline");
  ASSERT_TRUE(TimelineFile(fresh).Finish({}));
  EXPECT_EQ(ReadFileOrDie(fresh), "class,test,start,end,code\n");

  const std::string missing = dir.Path("gone/tests.timeline");
  TimelineFile unopened(missing);
  unopened.Append({Unended("C", "a", 1)});
  const base::Status failed = unopened.Finish({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Error while writing the tests timeline: open " + missing + ": no such file or directory");

  const base::Status full = TimelineFile("/dev/full").Finish({Unended("C", "a", 1)});
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().message(), ::testing::StartsWith("Error while writing the tests timeline: write /dev/full"));
}

}  // namespace
}  // namespace quenmar::lib::helpers
