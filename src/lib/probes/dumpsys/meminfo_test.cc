/*
 * Checks how ParseMeminfo turns a meminfo report into integers under metric names. Short inline
 * texts pin down the rules for names, spacing and values, a second table lists texts that must
 * fail with an exact message, and stored reports then go through the same parse. Found turns a
 * result into a map that holds just the metrics that were set, so comparing it with an expected
 * map checks both what must be present and what must be absent. The last test cuts a stored report
 * short at two places.
 */
#include "lib/probes/dumpsys/meminfo.h"

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::probes::dumpsys {
namespace {

using Values = std::map<std::string, std::int64_t>;

// The slot at index i of the parsed values belongs to the name at index i of kMetrics, so both
// must keep the same order. An unset slot is left out of the map, which keeps "read as 0" apart
// from "not in the report".
Values Found(const MeminfoValues& parsed) {
  Values values;
  for (std::size_t i = 0; i < kMetrics.size(); ++i) {
    if (parsed.values[i]) values[std::string(kMetrics[i])] = *parsed.values[i];
  }
  return values;
}

// The directory comes from a macro that must expand to a string; the slash is added here.
std::string Fixture(const std::string& name) {
  return testing::ReadFileOrDie(std::string(QUENMAR_DUMPSYS_TESTDATA) + "/" + name);
}

// In "Views: 123" the first token after the name is the colon and the second is the value.
// Two-word names work through a pending first word: "Death" waits over "of the" until "Recipients"
// completes it. In "Death OpenSSL x Recipients: 9 Death Sockets: 2" OpenSSL has replaced Death
// when Recipients comes, and Death has replaced OpenSSL when Sockets comes, so neither pair
// matches and nothing is stored.
TEST(ParseMeminfoTest, ValueIsTheSecondTokenAfterTheName) {
  const struct {
    const char* name;
    std::string text;
    Values values;
  } cases[] = {
      {"one line", "Views: 123 ViewRootImpl: 1", Values{{"O_Views", 123}, {"O_ViewRootImpl", 1}}},
      {"any spacing", "Views:123\n\n   ViewRootImpl   :\t1", Values{{"O_Views", 123}, {"O_ViewRootImpl", 1}}},
      {"two-word names", "Death Recipients: 3\nOpenSSL Sockets: 0",
       Values{{"O_Death_Recipients", 3}, {"O_OpenSSL_Sockets", 0}}},
      {"pending name waits over other tokens", "Death of the Recipients: 5 Views: 1",
       Values{{"O_Death_Recipients", 5}, {"O_Views", 1}}},
      {"a later Death or OpenSSL replaces the pending name", "Death OpenSSL x Recipients: 9 Death Sockets: 2",
       Values{}},
      {"second word without a pending name", "Recipients: 4 Sockets: 5", Values{}},
      {"SQL names", "MEMORY_USED: 730 PAGECACHE_OVERFLOW: 213 MALLOC_SIZE: 117",
       Values{{"SQL_MEMORY_USED", 730}, {"SQL_PAGECACHE_OVERFLOW", 213}, {"SQL_MALLOC_SIZE", 117}}},
      {"later value replaces an earlier one", "Views: 1 Views: 2", Values{{"O_Views", 2}}},
      {"leading zeros", "Views: 007", Values{{"O_Views", 7}}},
      {"number with a unit", "Views: 12K", Values{{"O_Views", 12}}},
      {"names only as whole tokens", "WebViews: 3 Views_x: 4 views: 5", Values{}},
      {"a quoted name is no name", "\"Views\": 3", Values{}},
      {"nothing", "", Values{}},
      {"notice without a process", "No process found for: com.velmoran.demo.app\n", Values{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseMeminfo(c.text);
    // The next line dereferences the result, so a failed parse has to end the test here; the cases
    // after it are then not run.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(Found(*parsed), c.values);
  }
}

// One bad value discards the metrics already read: "Activities: 2" does not survive the "1.5" that
// follows. The message shows which token was taken as the value. For "+7" that is the sign alone,
// for "Views 12" it is the empty end of the text because 12 stands in the colon's place, and in
// "Views: Views: 3" the second name is used up as a value. "OpenSSL Recipients: x" fails too,
// although that pair names no metric.
TEST(ParseMeminfoTest, AValueThatIsNoWholeNumberFailsTheWholeOutput) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"Activities: 2 Views: 1.5", "could not parse metric 1.5: integer \"1.5\": invalid syntax"},
      {"Views: +7", "could not parse metric +: integer \"+\": invalid syntax"},
      {"Views: -5", "could not parse metric -: integer \"-\": invalid syntax"},
      {"Views 12", "could not parse metric : integer \"\": invalid syntax"},
      {"Views:", "could not parse metric : integer \"\": invalid syntax"},
      {"Views: 99999999999999999999",
       "could not parse metric 99999999999999999999: integer \"99999999999999999999\": value out of "
       "range"},
      {"Views: Views: 3", "could not parse metric Views: integer \"Views\": invalid syntax"},
      {"OpenSSL Recipients: x", "could not parse metric x: integer \"x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseMeminfo(c.text);
    ASSERT_FALSE(parsed);
    // The whole message is compared, so a change to its wording, even inside the quoted integer
    // error, has to be made in this table as well.
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Each process report is expected to set all eleven metrics, the ones with value 0 included, while
// the report without a process sets none and still counts as a success.
TEST(ParseMeminfoTest, ReportsOfSeveralAndroidVersions) {
  const struct {
    const char* file;
    Values values;
  } cases[] = {
      {"android-4.4.txt", Values{{"O_Views", 37},
                                 {"O_ViewRootImpl", 1},
                                 {"O_AppContexts", 4},
                                 {"O_Activities", 1},
                                 {"O_Assets", 2},
                                 {"O_AssetManagers", 2},
                                 {"O_Death_Recipients", 0},
                                 {"O_OpenSSL_Sockets", 0},
                                 {"SQL_MEMORY_USED", 0},
                                 {"SQL_PAGECACHE_OVERFLOW", 0},
                                 {"SQL_MALLOC_SIZE", 0}}},
      {"android-7.txt", Values{{"O_Views", 61},
                               {"O_ViewRootImpl", 1},
                               {"O_AppContexts", 3},
                               {"O_Activities", 1},
                               {"O_Assets", 2},
                               {"O_AssetManagers", 2},
                               {"O_Death_Recipients", 1},
                               {"O_OpenSSL_Sockets", 2},
                               {"SQL_MEMORY_USED", 253},
                               {"SQL_PAGECACHE_OVERFLOW", 48},
                               {"SQL_MALLOC_SIZE", 62}}},
      {"android-10.txt", Values{{"O_Views", 212},
                                {"O_ViewRootImpl", 2},
                                {"O_AppContexts", 6},
                                {"O_Activities", 2},
                                {"O_Assets", 14},
                                {"O_AssetManagers", 0},
                                {"O_Death_Recipients", 3},
                                {"O_OpenSSL_Sockets", 1},
                                {"SQL_MEMORY_USED", 730},
                                {"SQL_PAGECACHE_OVERFLOW", 213},
                                {"SQL_MALLOC_SIZE", 117}}},
      // The last process section stands, also after an unclosed quote in
      // the first one's database list.
      {"android-14-two-processes.txt", Values{{"O_Views", 0},
                                              {"O_ViewRootImpl", 0},
                                              {"O_AppContexts", 3},
                                              {"O_Activities", 0},
                                              {"O_Assets", 24},
                                              {"O_AssetManagers", 0},
                                              {"O_Death_Recipients", 1},
                                              {"O_OpenSSL_Sockets", 0},
                                              {"SQL_MEMORY_USED", 0},
                                              {"SQL_PAGECACHE_OVERFLOW", 0},
                                              {"SQL_MALLOC_SIZE", 0}}},
      {"no-process.txt", Values{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ::testing::internal::CaptureStderr();
    // An unclosed quote in a report makes the tokenizer write to standard error. The output is
    // captured around the parse and dropped, which keeps such lines out of the test's own log;
    // this test makes no claim about them.
    auto parsed = ParseMeminfo(Fixture(c.file));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(Found(*parsed), c.values);
  }
}

// The parse cannot tell a shortened report from a complete one as long as the cut falls between
// two metrics. It fails just when a name has lost its value.
TEST(ParseMeminfoTest, OutputCutOffWhileCopiedKeepsWhatItHolds) {
  const std::string whole = Fixture("android-10.txt");
  // If " SQL" were not found, substr would keep the whole text, and the size check below would
  // then fail with eleven values instead of eight.
  const std::string cut = whole.substr(0, whole.find(" SQL"));
  auto parsed = ParseMeminfo(cut);
  ASSERT_TRUE(parsed);
  const Values values = Found(*parsed);
  // The eight are the O_ metrics; the three SQL_ ones stand behind the cut.
  EXPECT_EQ(values.size(), 8u);
  EXPECT_EQ(values.at("O_Views"), 212);
  EXPECT_EQ(values.count("SQL_MEMORY_USED"), 0u);

  // Cut between a name and its value.
  auto broken = ParseMeminfo(whole.substr(0, whole.find("212")));
  // 212 is the value of Views in this report, so the text now ends behind the name and the value
  // is read as an empty token. That gives the same message as the bare "Views:" case above.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "could not parse metric : integer \"\": invalid syntax");
}

}  // namespace
}  // namespace quenmar::lib::probes::dumpsys
