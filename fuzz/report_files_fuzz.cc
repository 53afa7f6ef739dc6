// The files of a run directory reach quenmar-report from a phone and from
// the tests themselves (test names). Whatever they hold: reading them must
// not fail, the figures must be consistent, the JSON summary must be valid,
// and the HTML report must keep its own scripts only, with the data of its
// charts intact JSON, and nothing but valid UTF-8.
//
// Input: the text of "probe.results", "tests.timeline" and
// "testsStatus.json", separated by form feeds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "fuzz/check.h"
#include "report/html.h"
#include "report/json_reader.h"
#include "report/run_dir.h"
#include "report/summary.h"
#include "report/summary_json.h"

namespace {

using namespace quenmar::report;

std::string_view NextPart(std::string_view& rest) {
  const std::size_t feed = rest.find('\f');
  const std::string_view part = rest.substr(0, feed);
  rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
  return part;
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::fmax(1, std::fmax(std::fabs(a), std::fabs(b))); }

void CheckFigures(const Figures& f) {
  FUZZ_CHECK(f.rows > 0);
  if (!std::isfinite(f.sum)) return;
  FUZZ_CHECK(f.min <= f.max);
  FUZZ_CHECK(f.min <= f.mean || Near(f.min, f.mean));
  FUZZ_CHECK(f.mean <= f.max || Near(f.mean, f.max));
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view results = NextPart(rest);
  const std::string_view timeline = NextPart(rest);
  const std::string_view tests_status = NextPart(rest);

  RunDir run;
  run.path = "run<&>\"'";
  run.status = std::string(timeline.substr(0, 16));
  run.results = ParseResults(results, run.notes);
  run.has_timeline = true;
  run.timeline = ParseTimeline(timeline, run.notes);
  run.outcomes = ParseTestsStatus(tests_status, run.notes);

  const Results& r = run.results;
  FUZZ_CHECK(r.values.size() == r.columns.size());
  for (const auto& column : r.values) FUZZ_CHECK(column.size() == r.rows());
  for (std::size_t i = 1; i < r.rows(); ++i) FUZZ_CHECK(r.timestamps[i - 1] <= r.timestamps[i]);
  for (std::size_t i = 1; i < run.timeline.size(); ++i) FUZZ_CHECK(run.timeline[i - 1].start <= run.timeline[i].start);

  const Summary summary = Summarize(run);
  FUZZ_CHECK(summary.run.size() == (r.rows() > 0 ? r.columns.size() : 0));
  for (const Figures& f : summary.run) CheckFigures(f);
  for (const TestSummary& test : summary.tests) {
    FUZZ_CHECK(test.row_from <= test.row_to && test.row_to <= r.rows());
    FUZZ_CHECK(test.metrics.size() == (test.row_to > test.row_from ? r.columns.size() : 0));
    for (const Figures& f : test.metrics) CheckFigures(f);
  }

  const std::string json = SummaryJson(summary, run.notes);
  FUZZ_CHECK(ParseJson(json).has_value());

  const std::string html = RenderHtml(run, summary);
  // The page's own four scripts and nothing else; the chart data ends
  // where its element does and reads as JSON.
  FUZZ_CHECK(Count(html, "<script") == 4);
  const std::string_view open = "<script type=\"application/json\" id=\"quenmar-data\">";
  const std::size_t from = html.find(open);
  FUZZ_CHECK(from != std::string::npos);
  const std::size_t to = html.find("</script>", from);
  FUZZ_CHECK(to != std::string::npos);
  FUZZ_CHECK(ParseJson(std::string_view(html).substr(from + open.size(), to - from - open.size())).has_value());
  for (std::size_t i = 0; i < html.size();) {
    const quenmar::base::DecodedRune rune = quenmar::base::DecodeRune(std::string_view(html).substr(i));
    FUZZ_CHECK(rune.valid);
    i += rune.length;
  }
  return 0;
}
