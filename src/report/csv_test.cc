/*
 * Feeds literal texts to the CSV reader and compares the records, error messages, line numbers and
 * ended-by-a-line-break flag it reports. The table-driven cases go through one helper that drains
 * a reader, while the tests of per-record state step the reader by hand, because line() and
 * terminated() describe only the record read last.
 */
#include "report/csv.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenmar::report {
namespace {

using Records = std::vector<std::vector<std::string>>;

// An error does not end the loop: the reader has by then moved past the fault, so the next call
// makes progress. With `errors` null the messages are dropped.
Records ReadAll(std::string_view text, std::vector<std::string>* errors = nullptr) {
  CsvReader reader(text);
  Records records;
  std::vector<std::string> fields;
  while (true) {
    auto next = reader.Next(fields);
    if (!next) {
      if (errors != nullptr) errors->push_back(next.error().message());
      continue;
    }
    if (!*next) break;
    // A copy, because the next call overwrites the strings in `fields`.
    records.push_back(fields);
  }
  return records;
}

TEST(CsvReaderTest, ReadsFieldsAsRfc4180QuotesThem) {
  const struct {
    std::string_view text;
    Records records;
  } cases[] = {
      {"a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a,,c\n,\n", {{"a", "", "c"}, {"", ""}}},
      {R"(x,"testDiv[a,b]",y)"
       "\n",
       {{"x", "testDiv[a,b]", "y"}}},
      {R"("say ""hi""","")"
       "\n",
       {{R"(say "hi")", ""}}},
      {"\"two\nlines\",z\nnext\n", {{"two\nlines", "z"}, {"next"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"\"q\"\r\n", {{"q"}}},
      {"last,without,line feed", {{"last", "without", "line feed"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    EXPECT_EQ(ReadAll(c.text, &errors), c.records) << c.text;
    EXPECT_TRUE(errors.empty()) << c.text;
  }
}

TEST(CsvReaderTest, SaysWhetherTheLastRecordWasEnded) {
  CsvReader reader("a\n12,3");
  std::vector<std::string> fields;
  ASSERT_TRUE(*reader.Next(fields));
  EXPECT_TRUE(reader.terminated());
  ASSERT_TRUE(*reader.Next(fields));
  EXPECT_FALSE(reader.terminated());
  EXPECT_EQ(fields, (std::vector<std::string>{"12", "3"}));
  EXPECT_FALSE(*reader.Next(fields));
}

TEST(CsvReaderTest, MalformedRecordsAreErrorsThatNameTheLineAndReadingGoesOn) {
  const struct {
    std::string_view text;
    std::string_view error;
    Records after;  // what is read around the bad record
  } cases[] = {
      {"ok\nbad\"quote,x\nnext\n", "line 2: quotation mark inside an unquoted field", {{"ok"}, {"next"}}},
      {"ok\n\"closed\"after,x\nnext\n", "line 2: text after a closing quotation mark", {{"ok"}, {"next"}}},
      {"ok\n\"open,\nnever closed\n", "line 2: quoted field not closed", {{"ok"}}},
      {"\"a\nb\",c\n\"d\"e\n", "line 3: text after a closing quotation mark", {{"a\nb", "c"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    EXPECT_EQ(ReadAll(c.text, &errors), c.after) << c.text;
    EXPECT_EQ(errors, std::vector<std::string>{std::string(c.error)}) << c.text;
  }
}

TEST(CsvReaderTest, LineNumbersCountLineBreaksInsideQuotedFields) {
  CsvReader reader("h\n\"a\nb\nc\"\nx\n");
  std::vector<std::string> fields;
  ASSERT_TRUE(*reader.Next(fields));
  ASSERT_TRUE(*reader.Next(fields));
  EXPECT_EQ(reader.line(), 2u);
  ASSERT_TRUE(*reader.Next(fields));
  EXPECT_EQ(reader.line(), 5u);
  EXPECT_EQ(fields, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace quenmar::report
