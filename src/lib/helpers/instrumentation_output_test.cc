/*
 * Feeds instrumentation text to getTestStatus and compares the returned records, order included,
 * with lists written by hand. Short inputs are built from Blocks plus a failure listing, realistic
 * ones come from fixture files, and the large and degenerate ones are generated in loops. Passed
 * and Failed build the expected records, and PrintTo makes a mismatch readable. The last two tests
 * guard running time and robustness more than exact content, so they check a few records or just
 * the status values.
 */
#include "lib/helpers/instrumentation_output.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::helpers {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TestStatus and outside the unnamed namespace below. PrintToString quotes and escapes the trace,
// which makes a missing or extra line feed at its end visible in a failure message.
void PrintTo(const TestStatus& r, std::ostream* os) {
  *os << "{" << r.Status << " " << ::testing::PrintToString(r.StackTrace) << " " << r.TestName << " " << r.TestGroupName
      << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The braces fill the fields by position: status, trace, test name, group name. Reordering the
// fields of TestStatus would still compile here, since they all take strings, but would put the
// values in the wrong places.
TestStatus Passed(std::string name, std::string group) { return {"success", "", std::move(name), std::move(group)}; }

// The trace is the last argument but the second field, so that calls read as name, class, trace.
TestStatus Failed(std::string name, std::string group, std::string trace) {
  return {"failed", std::move(trace), std::move(name), std::move(group)};
}

// The directory is a macro supplied by the build, so the tests do not depend on the working
// directory they are started in.
std::string Fixture(const std::string& name) {
  return quenmar::testing::ReadFileOrDie(std::string(QUENMAR_HELPERS_TESTDATA) + "/" + name);
}

// Status blocks of the bare form: only the class and test lines.
std::string Blocks(const std::vector<std::pair<std::string, std::string>>& tests) {
  // No status code line is written, so neither a failure code nor an unfinished start block can
  // decide the outcome. Tests built on this text fail through the listing alone.
  std::string out;
  for (const auto& [test_class, test] : tests) {
    // Two rounds imitate the start and end block of a test. Each test is therefore named twice in
    // the output, and the expected lists also check that the two mentions give one record.
    for (int i = 0; i < 2; ++i) {
      out += "INSTRUMENTATION_STATUS: class=" + test_class + "\n";
      out += "INSTRUMENTATION_STATUS: test=" + test + "\n";
    }
  }
  return out;
}

TEST(GetTestStatusTest, WorkedExample) {
  // Both failures have the same shape but their traces end differently. The text of entry 1 runs
  // up to "2) " and keeps its line feed, while the text of entry 2 stops before the blank line and
  // "FAILURES!!!" and so has none. testScroll is not in the listing and passes.
  const std::string output = Blocks({{"demo.notes.ListTest", "testOpen"},
                                     {"demo.notes.ListTest", "testScroll"},
                                     {"demo.notes.ListTest", "testSave"}}) +
                             "INSTRUMENTATION_RESULT: stream=\n"
                             "\n"
                             "Time: 2.5\n"
                             "There were 2 failures:\n"
                             "1) testOpen(demo.notes.ListTest)\n"
                             "java.lang.AssertionError: no list\n"
                             "\tat demo.notes.ListTest.testOpen(ListTest.java:20)\n"
                             "2) testSave(demo.notes.ListTest)\n"
                             "java.lang.IllegalStateException: read-only\n"
                             "\tat demo.notes.ListTest.testSave(ListTest.java:57)\n"
                             "\n"
                             "FAILURES!!!\n"
                             "Tests run: 3,  Failures: 2\n"
                             "\n"
                             "INSTRUMENTATION_CODE: -1\n";
  EXPECT_THAT(getTestStatus(output), ElementsAre(Failed("testOpen", "demo.notes.ListTest",
                                                        "java.lang.AssertionError: no list\n"
                                                        "\tat demo.notes.ListTest.testOpen(ListTest.java:20)\n"),
                                                 Passed("testScroll", "demo.notes.ListTest"),
                                                 Failed("testSave", "demo.notes.ListTest",
                                                        "java.lang.IllegalStateException: read-only\n"
                                                        "\tat demo.notes.ListTest.testSave(ListTest.java:57)")));
}

// Raw output as the activity manager prints it, with start and end blocks,
// status codes, "stack=" and "stream=" values.
TEST(GetTestStatusTest, RealisticRuns) {
  const std::string list = "demo.notes.ListTest";
  const std::string edit = "demo.notes.EditTest";
  // A fixture is paired with its full list of records, in order of first appearance. The two crash
  // fixtures differ in their source of the trace: a "stack=" value keeps its final line feed,
  // whereas the short message "Process crashed." has none.
  const struct {
    std::string fixture;
    std::vector<TestStatus> want;
  } cases[] = {
      {"all_pass.txt", {Passed("testOpen", list), Passed("testScroll", list), Passed("testSave", list)}},
      // The summary's entry, not the block's "stack=" value, gives the trace:
      // the last entry has no line feed at its end.
      {"two_failures.txt",
       {Failed("testOpen", list,
               "java.lang.AssertionError: no list\n\tat demo.notes.ListTest.testOpen(ListTest.java:20)\n"),
        Passed("testScroll", list),
        Failed("testSave", list,
               "java.lang.IllegalStateException: read-only\n\tat demo.notes.ListTest.testSave(ListTest.java:57)")}},
      {"one_failure.txt",
       {Passed("testOpen", list),
        Failed("testSave", list,
               "java.lang.NullPointerException: Attempt to invoke virtual method 'int java.lang.String.length()' on a "
               "null object reference\n\tat demo.notes.Note.<init>(Note.java:12)\n"
               "\tat demo.notes.ListTest.testSave(ListTest.java:57)")}},
      // Same test name in two classes: two records.
      {"two_classes.txt",
       {Passed("testOpen", list), Passed("testScroll", list),
        Failed("testOpen", edit,
               "junit.framework.AssertionFailedError: expected:<1> but was:<2>\n"
               "\tat demo.notes.EditTest.testOpen(EditTest.java:14)"),
        Passed("testUndo", edit)}},
      // The process crashed; no summary. The runner's end block reports the
      // crashing test as failed.
      {"crash_reported.txt",
       {Passed("testOpen", list),
        Failed("testScroll", list,
               "java.lang.RuntimeException: boom\n\tat demo.notes.ListTest.testScroll(ListTest.java:33)\n")}},
      // The process died before the runner could report: the test started
      // and never finished.
      {"crash_unreported.txt", {Passed("testOpen", list), Failed("testScroll", list, "Process crashed.")}},
      {"not_installed.txt", {}},
  };
  // The fixture name is streamed into the assertion because all cases share this one line, and a
  // failure would otherwise not tell which file caused it.
  for (const auto& c : cases) {
    EXPECT_THAT(getTestStatus(Fixture(c.fixture)), ElementsAreArray(c.want)) << c.fixture;
  }
}

TEST(GetTestStatusTest, EdgeCases) {
  // Two passing tests of class C, without status codes. Cases that append a listing to this text
  // show the effect of the listing alone: a test it does not mark stays at success.
  const std::string ab = Blocks({{"C", "testA"}, {"C", "testB"}});
  // An entry needs a line feed after its header to count. In "1) testA(C)\n2)
  // testB(C)\n\nFAILURES!!!" the first piece is "testA(C)\n", which gives a failure with an empty
  // trace. The second piece is just "testB(C)", because both line feeds belong to the end of the
  // listing, so testB stays passed. A number and bracket start a new entry at the beginning of a
  // line, even inside a trace: "boom\n3) frames omitted" cuts the trace of testA to "boom\n", and
  // the rest is dropped since it names no known test.
  const struct {
    const char* name;
    std::string output;
    std::vector<TestStatus> want;
  } cases[] = {
      {"empty output", "", {}},
      {"no test line", "INSTRUMENTATION_STATUS: class=C\nThere was 1 failure:\n1) testA(C)\nx\n\nFAILURES!!!\n", {}},
      {"single failure keeps no final line feed",
       ab + "There was 1 failure:\n1) testB(C)\nline 1\nline 2\n\nFAILURES!!!\n",
       {Passed("testA", "C"), Failed("testB", "C", "line 1\nline 2")}},
      {"numbered line in a trace names a known test",
       ab + "There was 1 failure:\n1) testA(C)\nboom\n2) testB(C)\n\tat x\n\nFAILURES!!!\n",
       {Failed("testA", "C", "boom\n"), Failed("testB", "C", "\tat x")}},
      {"numbered line in a trace names nothing: the trace is cut, nothing else",
       ab + "There was 1 failure:\n1) testA(C)\nboom\n3) frames omitted\n\tat x\n\nFAILURES!!!\n",
       {Failed("testA", "C", "boom\n"), Passed("testB", "C")}},
      {"a number inside a line starts nothing",
       ab + "There was 1 failure:\n1) testA(C)\nsee 2) testB(C)\n\nFAILURES!!!\n",
       {Failed("testA", "C", "see 2) testB(C)"), Passed("testB", "C")}},
      {"piece without a line feed leaves its test at success",
       ab + "There were 2 failures:\n1) testA(C)\n2) testB(C)\n\nFAILURES!!!\n",
       {Failed("testA", "C", ""), Passed("testB", "C")}},
      {"one leading blank of the header is dropped",
       ab + "There was 1 failure:\n1)  testA(C)\nx\n\nFAILURES!!!\n",
       {Failed("testA", "C", "x"), Passed("testB", "C")}},
      {"failure of an unknown test is dropped",
       ab + "There was 1 failure:\n1) testZ(C)\nx\n\nFAILURES!!!\n",
       {Passed("testA", "C"), Passed("testB", "C")}},
      {"summary without FAILURES!!! marks nothing",
       ab + "There was 1 failure:\n1) testA(C)\nx\n\nOK\n",
       {Passed("testA", "C"), Passed("testB", "C")}},
      {"listing runs to the last FAILURES!!!",
       ab + "There was 1 failure:\n1) testA(C)\nx\n\nFAILURES!!!\n2) testB(C)\ny\n\nFAILURES!!!\n",
       {Failed("testA", "C", "x\n\nFAILURES!!!\n"), Failed("testB", "C", "y")}},
      {"more test lines than class lines: the extra test has no class",
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testA\nINSTRUMENTATION_STATUS: test=testB\n"
       "There was 1 failure:\n1) testB()\nx\n\nFAILURES!!!\n",
       {Passed("testA", "C"), Failed("testB", "", "x")}},
      {"more class lines than test lines",
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: class=D\nINSTRUMENTATION_STATUS: test=testA\n",
       {Passed("testA", "C")}},
      {"names are taken byte for byte",
       Blocks({{"C\xff", "t\xc3\xa9st<init>"}}) +
           "There was 1 failure:\n1) t\xc3\xa9st<init>(C\xff)\n\xfe\n\nFAILURES!!!\n",
       {Failed("t\xc3\xa9st<init>", "C\xff", "\xfe")}},
      {"start block only: failed, without a short message",
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testA\nINSTRUMENTATION_STATUS_CODE: 1\n",
       {Failed("testA", "C", "")}},
      {"skipped and assumption-failed tests pass",
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testA\nINSTRUMENTATION_STATUS_CODE: 1\n"
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testA\nINSTRUMENTATION_STATUS_CODE: -3\n"
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testB\nINSTRUMENTATION_STATUS_CODE: 1\n"
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testB\nINSTRUMENTATION_STATUS_CODE: -4\n",
       {Passed("testA", "C"), Passed("testB", "C")}},
      {"error code without a stack value",
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testA\nINSTRUMENTATION_STATUS_CODE: -1\n",
       {Failed("testA", "C", "")}},
      {"a stack value of an earlier block is not taken",
       "INSTRUMENTATION_STATUS: stack=old\nINSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testA\n"
       "INSTRUMENTATION_STATUS_CODE: 0\n"
       "INSTRUMENTATION_STATUS: class=C\nINSTRUMENTATION_STATUS: test=testB\nINSTRUMENTATION_STATUS_CODE: -2\n",
       {Passed("testA", "C"), Failed("testB", "C", "")}},
  };
  // The comparison is exact, so a surplus record fails a case just as a missing one does. This
  // matters for the cases where a listing names an unknown test.
  for (const auto& c : cases) {
    EXPECT_THAT(getTestStatus(c.output), ElementsAreArray(c.want)) << c.name;
  }
}

// Output with CR LF line ends (passed through a terminal, or saved on a
// Windows host) gives the same records: the carriage return ends a line, it
// is not part of a name, so failures still find their tests.
TEST(GetTestStatusTest, CarriageReturnsAreNotPartOfNames) {
  // Traces keep their line ends; compared without them.
  const auto without_returns = [](std::string text) {
    // Carriage returns go first, so that the loop after this meets plain line feeds at the end of
    // the text. In the other order a text ending in "\r\n\r" would keep its line feed.
    std::erase(text, '\r');
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  // These five fixtures are also checked against literal records in RealisticRuns. That makes the
  // result for plain line feeds a sound reference here, and both ways of failing, listing and
  // status blocks, are covered.
  for (const char* fixture :
       {"one_failure.txt", "two_failures.txt", "two_classes.txt", "crash_reported.txt", "crash_unreported.txt"}) {
    SCOPED_TRACE(fixture);
    const std::string output = Fixture(fixture);
    std::string crlf;
    for (const char c : output) {
      // The return goes in before the line feed is copied, which turns "\n" into "\r\n" and leaves
      // the other bytes alone.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const std::vector<TestStatus> want = getTestStatus(output);
    const std::vector<TestStatus> got = getTestStatus(crlf);
    // A fatal check, because the loop below indexes both vectors by the size of one of them.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].TestName, want[i].TestName);
      EXPECT_EQ(got[i].TestGroupName, want[i].TestGroupName);
      EXPECT_EQ(got[i].Status, want[i].Status) << want[i].TestName;
      // The end of a trace may differ between the two forms. With plain line feeds the last entry
      // loses its final one, but with CR LF it keeps "\r\n", as the "boom\r\n" below shows.
      // Comparing without line ends leaves the text itself to be equal.
      EXPECT_EQ(without_returns(got[i].StackTrace), without_returns(want[i].StackTrace)) << want[i].TestName;
    }
  }
  // The listing alone decides here: with the return kept in the keys, the
  // failure found no test and was reported as a pass.
  EXPECT_THAT(getTestStatus("INSTRUMENTATION_STATUS: class=C\r\nINSTRUMENTATION_STATUS: test=testA\r\n"
                            "There was 1 failure:\r\n1) testA(C)\r\nboom\r\n\r\nFAILURES!!!\r\n"),
              ElementsAre(Failed("testA", "C", "boom\r\n")));
}

// Large outputs must be handled in time proportional to their size; a
// quadratic step would not finish within the test's time limit.
TEST(GetTestStatusTest, LargeOutputs) {
  // With this many tests, a search through all earlier records for each block or failure would
  // take billions of steps.
  constexpr int kTests = 100000;
  std::string output;
  output.reserve(kTests * 260);
  for (int i = 0; i < kTests; ++i) {
    const std::string name = "test" + std::to_string(i);
    // Code 1 makes a start block and code 0 an end block without failure. The blocks alone would
    // thus report a pass for all tests, and the failures expected below can come from the listing
    // only.
    for (const char* code : {"1", "0"}) {
      output += "INSTRUMENTATION_STATUS: class=demo.Big\nINSTRUMENTATION_STATUS: id=AndroidJUnitRunner\n";
      output += "INSTRUMENTATION_STATUS: test=" + name + "\nINSTRUMENTATION_STATUS_CODE: " + code + "\n";
    }
  }
  output += "There were 50000 failures:\n";
  // Even tests fail. Entry numbers are i / 2 + 1, so they run from "1) test0" to "50000)
  // test99998" and agree with the count in the header.
  for (int i = 0; i < kTests; i += 2) {
    output += std::to_string(i / 2 + 1) + ") test" + std::to_string(i) + "(demo.Big)\njava.lang.AssertionError\n";
  }
  // Together with the line feed that ends the last entry, this one forms the blank line that
  // closes the listing. The trace of test99998 therefore has no final line feed, unlike that of
  // test0.
  output += "\nFAILURES!!!\n";

  const std::vector<TestStatus> records = getTestStatus(output);
  // Fatal, since the checks that follow index up to the last record.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kTests));
  EXPECT_EQ(records[0], Failed("test0", "demo.Big", "java.lang.AssertionError\n"));
  EXPECT_EQ(records[1], Passed("test1", "demo.Big"));
  EXPECT_EQ(records[kTests - 2], Failed("test99998", "demo.Big", "java.lang.AssertionError"));
  EXPECT_EQ(records[kTests - 1], Passed("test99999", "demo.Big"));
}

// Hostile or broken outputs give some list of records and never fail.
TEST(GetTestStatusTest, NeverFailsOnDegenerateInput) {
  // A long run of one byte exposes scanning that starts over at each position. The number of
  // 524288 digits fits no built-in integer type, so code that converted entry numbers would have
  // to cope with overflow.
  std::vector<std::string> outputs = {
      std::string(1 << 20, '\n'),
      std::string(1 << 20, '\0'),
      "There were 1 failures:" + std::string(1 << 20, ' ') + "FAILURES!!!",
      "There were 2 failures:\n" + std::string(1 << 19, '1') + ") x\n\nFAILURES!!!",
  };
  // 200000 entries with an empty header, all bearing the same number: neither the numbering nor
  // the names can be relied on to tell entries apart.
  std::string numbered = "There were 9 failures:\n";
  for (int i = 0; i < 200000; ++i) numbered += "1) \n";
  numbered += "\nFAILURES!!!";
  outputs.push_back(numbered);
  // 100000 failure codes arrive before the first test line, so there is no test they could belong
  // to. Just the final block names one.
  std::string codes;
  for (int i = 0; i < 100000; ++i) codes += "INSTRUMENTATION_STATUS: stack=\nINSTRUMENTATION_STATUS_CODE: -2\n";
  codes += "INSTRUMENTATION_STATUS: test=t\nINSTRUMENTATION_STATUS_CODE: -2\n";
  outputs.push_back(codes);
  // Every byte value, in a pseudo-random mix with the tokens that matter.
  const std::string tokens[] = {"INSTRUMENTATION_STATUS: test=",
                                "INSTRUMENTATION_STATUS: class=",
                                "INSTRUMENTATION_STATUS: stack=",
                                "INSTRUMENTATION_STATUS_CODE: -2\n",
                                "INSTRUMENTATION_STATUS_CODE: 1\n",
                                "There were 3 failures:\n",
                                "\n\nFAILURES!!!",
                                "\n1) ",
                                "(C)\n",
                                "---SPLIT HERE---",
                                "\n",
                                " "};
  std::string mixed;
  // The fixed seed gives the same text in each run, so a failure can be reproduced. The type must
  // stay unsigned: the multiplication below is meant to wrap, and signed overflow would be
  // undefined.
  std::uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245 + 12345;
    // The upper half of the state is used because the low bits of such a generator repeat after
    // short periods. Of the 40 values, 0 to 11 choose one of the 12 tokens and the other 28 add a
    // single byte. For example, 6 appends the end of a listing.
    const std::uint32_t pick = (state >> 16) % 40;
    if (pick < std::size(tokens)) {
      mixed += tokens[pick];
    } else {
      // Bits 8 to 15 become the byte. They take no part in the pick above, which starts at bit 16.
      mixed.push_back(static_cast<char>(state >> 8));
    }
  }
  outputs.push_back(mixed);

  // No particular records are expected of these inputs. The call has to return, and whatever it
  // returns must carry one of the two known statuses.
  for (const std::string& output : outputs) {
    const std::vector<TestStatus> records = getTestStatus(output);
    for (const TestStatus& r : records) EXPECT_TRUE(r.Status == "success" || r.Status == "failed");
  }
  // Without a test line there is no record, so this input has one exact answer that can be
  // checked.
  EXPECT_THAT(getTestStatus(std::string(1 << 20, '\n')), IsEmpty());
}

}  // namespace
}  // namespace quenmar::lib::helpers
