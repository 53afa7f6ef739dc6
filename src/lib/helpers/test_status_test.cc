/*
 * Checks the JSON text that test records become and the file that text is written to. The encoding
 * tests compare whole strings, so member order, spacing and escapes all count. The file tests use
 * the real file system: a fixture works on the fixed path in the work directory, the others on a
 * temporary directory or a device that refuses writes. Failures are checked both as logged on
 * standard output and as returned.
 */
#include "lib/helpers/test_status.h"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::lib::helpers {
namespace {

using quenmar::testing::CaptureFd;
using quenmar::testing::ReadFileOrDie;
using quenmar::testing::TempDir;

TEST(EncodeTestsStatusTest, NoRecordsIsNull) { EXPECT_EQ(EncodeTestsStatus({}), "null"); }

TEST(EncodeTestsStatusTest, WorkedExampleIsCompactWithMembersInFieldOrder) {
  const std::vector<TestStatus> records = {
      {"failed", "java.lang.AssertionError: no list\n\tat demo.notes.ListTest.testOpen(ListTest.java:20)\n", "testOpen",
       "demo.notes.ListTest"},
      {"success", "", "testScroll", "demo.notes.ListTest"},
      {"failed", "java.lang.IllegalStateException: read-only\n\tat demo.notes.ListTest.testSave(ListTest.java:57)",
       "testSave", "demo.notes.ListTest"},
  };
  // The delimiter j is needed because a trace ends in a parenthesis: the )" after ListTest.java:57
  // would close a plain raw literal early. In these literals \n and \t are a backslash and a
  // letter, which the real line feeds and tabs of the input must become.
  EXPECT_EQ(EncodeTestsStatus(records),
            R"j([{"Status":"failed","StackTrace":"java.lang.AssertionError: no list\n\tat )j"
            R"j(demo.notes.ListTest.testOpen(ListTest.java:20)\n","TestName":"testOpen",)j"
            R"j("TestGroupName":"demo.notes.ListTest"},)j"
            R"j({"Status":"success","StackTrace":"","TestName":"testScroll","TestGroupName":"demo.notes.ListTest"},)j"
            R"j({"Status":"failed","StackTrace":"java.lang.IllegalStateException: read-only\n\tat )j"
            R"j(demo.notes.ListTest.testSave(ListTest.java:57)","TestName":"testSave",)j"
            R"j("TestGroupName":"demo.notes.ListTest"}])j");
}

TEST(EncodeTestsStatusTest, EscapesStrings) {
  const struct {
    std::string_view in;
    std::string_view out;  // between the quotes
  } cases[] = {
      {"plain text: 1.5 (ok) [x] {y} 'z' /path", "plain text: 1.5 (ok) [x] {y} 'z' /path"},
      {"say \"hi\"", R"(say \"hi\")"},
      {"back\\slash", R"(back\\slash)"},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string_view("\0\x01\x08\x0b\x0c\x1f", 6), R"(\u0000\u0001\u0008\u000b\u000c\u001f)"},
      {"\x7f", "\x7f"},
      {"<init>&", R"(\u003cinit\u003e\u0026)"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\xa0\xef\xbb\xbf", "\xc2\xa0\xef\xbb\xbf"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       R"(a\u2028b\u2029c)"},
      // Each byte that is not part of valid UTF-8 on its own.
      {"\xff", R"(\ufffd)"},
      {"x\xc3", R"(x\ufffd)"},
      {"\xc3(", R"(\ufffd()"},
      {"\xe2\x82", R"(\ufffd\ufffd)"},
      {"\xc0\xaf", R"(\ufffd\ufffd)"},
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
  };
  for (const auto& c : cases) {
    const std::string want = "[{\"Status\":\"success\",\"StackTrace\":\"" + std::string(c.out) +
                             "\",\"TestName\":\"n\",\"TestGroupName\":\"g\"}]";
    EXPECT_EQ(EncodeTestsStatus({{"success", std::string(c.in), "n", "g"}}), want)
        << ::testing::PrintToString(std::string(c.in));
  }
  // Every field is escaped, not just the trace.
  EXPECT_EQ(EncodeTestsStatus({{"<", ">", "&", "\""}}),
            R"([{"Status":"\u003c","StackTrace":"\u003e","TestName":"\u0026","TestGroupName":"\""}])");
}

// WriteTestsStatus picks its own path, so these tests share one real file. Removing it beforehand
// matters for the mode check: open applies the mode only when it creates the file.
class WriteTestsStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unlink(path_.c_str()); }
  void TearDown() override { ::unlink(path_.c_str()); }
  const std::string path_ = util::PrefixPath("testsStatus.json");
};

TEST_F(WriteTestsStatusTest, WritesTheWorkDirectoryFile) {
  // The process mask is taken out of the mode given to open; with a mask of 022, 0666 would become
  // 0644.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(WriteTestsStatus({{"success", "", "testA", "demo.A"}}));
  ::umask(old_mask);
  EXPECT_EQ(ReadFileOrDie(path_),
            R"([{"Status":"success","StackTrace":"","TestName":"testA","TestGroupName":"demo.A"}])");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  // A second write empties the longer earlier content first.
  ASSERT_TRUE(WriteTestsStatus({}));
  EXPECT_EQ(ReadFileOrDie(path_), "null");
}

TEST(WriteTestsStatusToTest, FailuresAreLoggedWithTheirCauseAndReturnedAsCodes) {
  TempDir dir;
  const std::string missing_dir = dir.Path("gone/testsStatus.json");
  // Each path fails at a different step. Creating a file does not create its missing parent
  // directory, so the first fails to open; /dev/full opens but refuses the data with ENOSPC, so
  // the second fails to write.
  const struct {
    std::string path;
    std::string logged;
    std::string returned;
  } cases[] = {
      {missing_dir, "Error while creating the Test Status file: open " + missing_dir + ": no such file or directory\n",
       "Error while retrieving test Status [0x001]"},
      {"/dev/full", "Error while writing the Test Status file: write /dev/full: no space left on device\n",
       "Error while retrieving test Status [0x003]"},
  };
  for (const auto& c : cases) {
    CaptureFd out(STDOUT_FILENO);
    const base::Status status = WriteTestsStatusTo(c.path, {{"success", "", "testA", "demo.A"}});
    EXPECT_EQ(out.Stop(), c.logged);
    // Stops here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(status) << c.path;
    EXPECT_EQ(status.error().message(), c.returned);
  }
}

TEST(WriteTestsStatusToTest, SuccessLogsNothing) {
  TempDir dir;
  CaptureFd out(STDOUT_FILENO);
  EXPECT_TRUE(WriteTestsStatusTo(dir.Path("t.json"), {}));
  EXPECT_EQ(out.Stop(), "");
  EXPECT_EQ(ReadFileOrDie(dir.Path("t.json")), "null");
}

}  // namespace
}  // namespace quenmar::lib::helpers
