/*
 * Renders a run and its summary as one HTML page that carries its styles, scripts and chart data
 * inline. The section functions append to a single Page buffer in the order in which the page
 * shows them, so each one must close the elements it opens. Names, paths and traces go through the
 * escaping methods, while Raw and Format write what they are given. Table cells carry a sort key
 * apart from the text they show, and the chart data is written as JSON ahead of the script that
 * follows it.
 */
#include "report/html.h"

#include <cmath>

#include <fmt/format.h>

#include "base/json_string.h"
#include "base/quote.h"
#include "report/html_assets.h"
#include "report/json_writer.h"

namespace quenmar::report {
namespace {

// A column that is not in the table gets an empty meaning, which leaves its cell blank and its
// JSON string empty. The views returned point at literals, so they outlive the call.
std::string_view ColumnMeaning(std::string_view column) {
  static constexpr std::pair<std::string_view, std::string_view> kMeanings[] = {
      {"C_PL", "device CPU busy, % of all cores"},
      {"M_PL", "device memory in use, KiB"},
      {"C_ID", "app CPU, % of the device (mean over its processes)"},
      {"M_ID", "app resident memory, KiB"},
      {"D_ID", "app bytes received and sent, per row"},
      {"D_IN_ID", "app bytes received, per row"},
      {"D_OUT_ID", "app bytes sent, per row"},
      {"O_DPacket_ID", "app packets received and sent, per row"},
      {"O_Activities", "dumpsys meminfo: activities"},
      {"O_AppContexts", "dumpsys meminfo: app contexts"},
      {"O_AssetManagers", "dumpsys meminfo: asset managers"},
      {"O_Assets", "dumpsys meminfo: assets"},
      {"O_Death_Recipients", "dumpsys meminfo: death recipients"},
      {"O_OpenSSL_Sockets", "dumpsys meminfo: OpenSSL sockets"},
      {"O_ViewRootImpl", "dumpsys meminfo: view roots"},
      {"O_Views", "dumpsys meminfo: views"},
      {"SQL_MALLOC_SIZE", "dumpsys meminfo: SQL malloc size"},
      {"SQL_MEMORY_USED", "dumpsys meminfo: SQL memory used"},
      {"SQL_PAGECACHE_OVERFLOW", "dumpsys meminfo: SQL page cache overflow"},
  };
  for (const auto& [name, meaning] : kMeanings) {
    if (name == column) return meaning;
  }
  return "";
}

// A figure as a person reads it: whole numbers without decimals, others
// with two.
std::string FormatFigure(double value) {
  if (!std::isfinite(value)) return value > 0 ? "+\u221e" : "\u2212\u221e";
  // Comparing with zero also catches negative zero, which would otherwise print as "-0". So 1234
  // gives "1234" and 2.5 gives "2.50"; from 1e15 on, whole numbers take the two-decimal form as
  // well.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{:.0f}", value == 0 ? 0.0 : value);
  return fmt::format("{:.2f}", value);
}

// The sign is written for growth and shrinkage alike: 12.34 gives "+12.3%" and -5 gives "-5.0%".
// Infinities are handled first because fmt would spell them "inf".
std::string FormatGrowth(double growth) {
  if (std::isinf(growth)) return growth > 0 ? "+\u221e%" : "\u2212\u221e%";
  return fmt::format("{:+.1f}%", growth);
}

// Takes milliseconds: 12340 gives "12.3 s".
std::string FormatSeconds(double ms) { return fmt::format("{:.1f} s", ms / 1000); }

// Collects the page in one growing string. The caller chooses between escaped and unescaped output
// with each call, as nothing is escaped afterwards.
class Page {
 public:
  void Raw(std::string_view text) { out_.append(text); }
  void Text(std::string_view text) { AppendHtmlEscaped(out_, text); }
  // Arguments go in unescaped, so text that may hold markup characters belongs in Text or a cell
  // method instead. The format string is checked against the argument types at compile time.
  template <typename... Args>
  void Format(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out_), format, std::forward<Args>(args)...);
  }

  // A numeric cell whose sort key is the value; a missing value sorts last.
  void NumberCell(std::optional<double> value, std::string_view extra_class = "") {
    // An absent figure is shown as a dash with an empty key, which keeps it distinct from a
    // measured 0.
    if (!value) {
      Format("<td class=\"num{}\" data-v=\"\">\u2013</td>", extra_class);
      return;
    }
    // The key comes from the JSON number writer and not from the displayed text, which is rounded
    // to two decimals and may hold an infinity sign.
    std::string key;
    AppendJsonNumber(key, *value);
    Format("<td class=\"num{}\" data-v=\"{}\">{}</td>", extra_class, key, FormatFigure(*value));
  }
  void TextCell(std::string_view text, std::string_view title = "") { Cell("td", "", text, title); }
  void Header(std::string_view text, std::string_view title = "") { Cell("th", " scope=\"col\"", text, title); }

  // Moves the buffer out, so this has to be the last use of the page.
  std::string Take() { return std::move(out_); }
  // For writers that append to a string themselves, such as the JSON helpers; what they add
  // bypasses the HTML escaping.
  std::string& out() { return out_; }

 private:
  // <tag attributes title="title">text</tag>, title left out when empty.
  void Cell(std::string_view tag, std::string_view attributes, std::string_view text, std::string_view title) {
    // `attributes` is written as it stands and must bring its own leading space, as "
    // scope=\"col\"" does. Only the text and the title are escaped.
    Format("<{}{}", tag, attributes);
    if (!title.empty()) {
      Raw(" title=\"");
      Text(title);
      Raw("\"");
    }
    Raw(">");
    Text(text);
    Format("</{}>", tag);
  }

  std::string out_;
};

// `member` picks which figure of the column is read, for example &Figures::max. A column without
// figures for this test gives nullopt, which NumberCell turns into a dash.
std::optional<double> Figure(const TestSummary& test, const std::vector<std::string>& columns, std::string_view column,
                             double Figures::*member) {
  const Figures* f = test.Metric(columns, column);
  if (f == nullptr) return std::nullopt;
  return f->*member;
}

// Compares only the end points, so a peak in between does not count: first 10, max 50 and last 12
// give 2. The result is negative when the figure fell.
std::optional<double> Change(const TestSummary& test, const std::vector<std::string>& columns,
                             std::string_view column) {
  const Figures* f = test.Metric(columns, column);
  if (f == nullptr) return std::nullopt;
  return f->last - f->first;
}

void RunHeader(Page& page, const RunDir& run, const Summary& summary) {
  page.Raw("<header><h1>Quenmar report</h1><p class=\"run\">Run <code>");
  page.Text(run.path);
  page.Raw("</code></p><dl class=\"facts\"><div><dt>Status</dt><dd class=\"status");
  // The class attribute is still open here, and each branch has to close it before adding the id.
  // The leading space in " ok" and " bad" makes a second class name; without a status only
  // "status" remains.
  if (summary.status) {
    page.Raw(*summary.status == "success" ? " ok" : " bad");
    page.Raw("\" id=\"run-status\">");
    page.Text(*summary.status);
  } else {
    page.Raw("\" id=\"run-status\">unknown");
  }
  page.Raw("</dd></div><div><dt>Duration</dt><dd id=\"run-duration\">");
  page.Text(summary.duration_text.value_or("unknown"));
  page.Raw("</dd></div>");
  std::size_t failed = 0;
  // IsFailure adds 1 for a failed test and 0 for another.
  for (const TestSummary& test : summary.tests) failed += IsFailure(test.outcome);
  page.Format("<div><dt>Tests</dt><dd>{} ({} failed)</dd></div>", summary.tests.size(), failed);
  // The first and last timestamps are used only when there are rows. Timestamps 1000 and 61000
  // give "60.0 s".
  if (summary.rows > 0) {
    page.Format("<div><dt>Rows</dt><dd>{} over {}</dd></div>", summary.rows,
                FormatSeconds(static_cast<double>(summary.last_timestamp - summary.first_timestamp)));
  } else {
    page.Raw("<div><dt>Rows</dt><dd>none</dd></div>");
  }
  page.Raw("</dl>");
  if (!run.notes.empty()) {
    page.Raw("<ul class=\"notes\">");
    for (const std::string& note : run.notes) {
      page.Raw("<li>");
      page.Text(note);
      page.Raw("</li>");
    }
    page.Raw("</ul>");
  }
  page.Raw("</header>\n");
}

// The figures of the comparison table, one column each.
struct ShownFigure {
  // `column` and `figure` together identify a change in a TestComparison; `title` is only the
  // heading.
  const char* column;
  const char* figure;
  const char* title;
};
// The heading row and every test row walk this array, so its order is the column order and an
// added entry shows up in both. IsShown reads it too, which keeps that figure out of the last
// column.
constexpr ShownFigure kShownFigures[] = {
    {kAppCpu, "mean", "CPU mean %"},   {kAppCpu, "max", "CPU max %"},  {kAppMemory, "max", "Memory max KiB"},
    {kTrafficIn, "sum", "Received B"}, {kTrafficOut, "sum", "Sent B"}, {kTrafficTotal, "sum", "Traffic B"},
    {kPackets, "sum", "Packets"},
};

// Both parts must match: the maximum of kAppMemory has its own column, but another figure of the
// same column does not and can still be listed among the others.
bool IsShown(const FigureChange& change) {
  for (const ShownFigure& shown : kShownFigures) {
    if (change.column == shown.column && change.figure == shown.figure) return true;
  }
  return false;
}

// The baseline's path, the threshold and whether anything regressed.
void ComparisonVerdict(Page& page, const ComparisonInput& input) {
  // Dereferenced without a check, so `comparison` must be set by the caller.
  const Comparison& comparison = *input.comparison;
  page.Raw("<section id=\"comparison\"><h2>Against the baseline</h2><p>Baseline <code>");
  page.Text(input.base_path);
  page.Format("</code>; figures that grew by more than {}% are marked. ", FormatFigure(comparison.threshold));
  std::size_t regressions = 0;
  // The count only fills in the sentence below; which verdict is shown depends on
  // comparison.regression.
  for (const TestComparison& test : comparison.tests) regressions += test.regression;
  if (comparison.regression) {
    page.Format(
        "<strong class=\"bad\" id=\"verdict\">Regression: in {} test(s) the app's CPU mean, memory maximum or "
        "traffic grew by more than that.</strong>",
        regressions);
  } else {
    page.Raw("<strong class=\"ok\" id=\"verdict\">No regression.</strong>");
  }
  page.Raw("</p>\n");
}

// One shown figure of a test: baseline, this run and the growth, sortable
// by the growth; a dash when the figure is in neither run.
void ChangeCell(Page& page, const TestComparison& test, const ShownFigure& shown) {
  // Points into test.changes and stays null when no entry matches. The search does not stop at a
  // match, so the last of several would be used.
  const FigureChange* change = nullptr;
  for (const FigureChange& c : test.changes) {
    if (c.column == shown.column && c.figure == shown.figure) change = &c;
  }
  if (change == nullptr) {
    page.Raw("<td class=\"num\" data-v=\"\">\u2013</td>");
    return;
  }
  std::string key;
  AppendJsonNumber(key, change->growth);
  // JSON has no infinity, so the number writer gives "null" for an infinite growth. "Infinity" and
  // "-Infinity" are spellings that JavaScript converts to numbers, which keeps the cell sortable.
  if (key == "null") key = change->growth > 0 ? "Infinity" : "-Infinity";
  // With base 100, run 150 and growth 50 the cell reads "100 → 150" with "+50.0%" beneath it, and
  // its key is the growth. The class "over" is added only when the change is flagged.
  page.Format("<td class=\"num{}\" data-v=\"{}\">{} \u2192 {}<br><small>{}</small></td>", change->over ? " over" : "",
              key, FormatFigure(change->base), FormatFigure(change->run), FormatGrowth(change->growth));
}

// The figures over the threshold that have no column of their own.
void OtherChangesCell(Page& page, const TestComparison& test) {
  page.Raw("<td>");
  bool any = false;
  for (const FigureChange& c : test.changes) {
    // Figures within the threshold are passed over, and so are those ChangeCell already marks in
    // their own column, so no figure is reported twice.
    if (!c.over || IsShown(c)) continue;
    // The comma goes in front of every entry but the first; a test with nothing to list keeps an
    // empty cell, so the row still has all its columns.
    if (any) page.Raw(", ");
    any = true;
    page.Raw("<span class=\"over\">");
    page.Text(c.column);
    page.Format(" {} {} \u2192 {} ({})</span>", c.figure, FormatFigure(c.base), FormatFigure(c.run),
                FormatGrowth(c.growth));
  }
  page.Raw("</td>");
}

// The tests found in one run only, if any.
void TestList(Page& page, std::string_view title, const std::vector<std::size_t>& indexes, const Summary& summary,
              std::string_view id) {
  // Returning before the heading is written avoids a title above an empty list. `title` and `id`
  // are not escaped, so callers pass literals.
  if (indexes.empty()) return;
  page.Format("<h3>{}</h3><ul id=\"{}\">", title, id);
  for (std::size_t i : indexes) {
    page.Raw("<li>");
    // The indexes count into the summary passed along with them, so the two must come from the
    // same run.
    page.Text(TestLabel(summary.tests[i]));
    page.Raw("</li>");
  }
  page.Raw("</ul>\n");
}

// Tests found in both runs make up the table, and those without a counterpart follow as lists.
// Names are taken from `run`, since a TestComparison holds only an index into its tests.
void ComparisonSection(Page& page, const ComparisonInput& input, const Summary& run) {
  const Comparison& comparison = *input.comparison;
  ComparisonVerdict(page, input);
  page.Raw("<div class=\"scroll\"><table class=\"sortable\" id=\"compare\"><thead><tr>");
  page.Header("Class");
  page.Header("Test");
  for (const ShownFigure& shown : kShownFigures) page.Header(shown.title, "baseline \u2192 this run (growth)");
  page.Header("Other figures over the threshold");
  page.Raw("</tr></thead><tbody>\n");
  for (const TestComparison& test : comparison.tests) {
    const TestSummary& t = run.tests[test.run_index];
    page.Format("<tr class=\"compare-row{}\">", test.regression ? " regression" : "");
    page.TextCell(t.class_name);
    page.TextCell(t.test);
    // Writes one cell per entry of kShownFigures, dashes included, so the cells stay under the
    // headings made from the same array.
    for (const ShownFigure& shown : kShownFigures) ChangeCell(page, test, shown);
    OtherChangesCell(page, test);
    page.Raw("</tr>\n");
  }
  page.Raw("</tbody></table></div>\n");
  // only_in_base indexes the baseline's tests and only_in_run this run's. Swapping the summaries
  // would name the wrong tests or read past the end.
  TestList(page, "Tests only in the baseline (not compared)", comparison.only_in_base, *input.base, "only-in-baseline");
  TestList(page, "Tests only in this run (not compared)", comparison.only_in_run, run, "only-in-run");
  page.Raw("</section>\n");
}

// One row per test in summary order. The cells below must be written in the order of the headings,
// as nothing else ties a cell to its column.
void TestsSection(Page& page, const Summary& summary) {
  page.Raw(
      "<section><h2>Tests</h2><p class=\"hint\">Figures over the rows within each test's span. Memory in KiB, "
      "traffic in bytes; \u0394 is the change of a dumpsys counter from the test's first row to its last "
      "(objects that grew and did not come back are the first sign of a leak). Click a heading to sort.</p>\n");
  // Holds column indexes, collected once so that the headings and the cells of each row go through
  // the same dumpsys columns in the same order.
  std::vector<std::size_t> dumpsys;
  for (std::size_t c = 0; c < summary.columns.size(); ++c) {
    if (IsDumpsysColumn(summary.columns[c])) dumpsys.push_back(c);
  }
  page.Raw("<div class=\"scroll\"><table class=\"sortable\" id=\"tests\"><thead><tr>");
  page.Header("#");
  page.Header("Class");
  page.Header("Test");
  page.Header("Outcome");
  page.Header("Start", "seconds from the first row");
  page.Header("Duration s");
  page.Header("CPU mean %", "C_ID mean");
  page.Header("CPU max %", "C_ID max");
  page.Header("Memory start", "M_ID first, KiB");
  page.Header("Memory max", "M_ID max, KiB");
  page.Header("Memory growth", "M_ID last \u2212 first, KiB");
  page.Header("Received B", "D_IN_ID sum");
  page.Header("Sent B", "D_OUT_ID sum");
  for (std::size_t c : dumpsys) page.Header("\u0394 " + summary.columns[c], "last \u2212 first");
  page.Raw("</tr></thead><tbody>\n");
  for (std::size_t i = 0; i < summary.tests.size(); ++i) {
    const TestSummary& test = summary.tests[i];
    const bool failed = IsFailure(test.outcome);
    page.Format("<tr class=\"test-row{}\">", failed ? " failed" : "");
    // Counts from 1 and matches "n" in the chart data, so both refer to a test by the same number.
    page.NumberCell(static_cast<double>(i + 1));
    page.TextCell(test.class_name);
    page.TextCell(test.test);
    std::string outcome(OutcomeText(test.outcome));
    // A result code follows the outcome in brackets: a code of -2 adds " (-2)".
    if (test.code) outcome += fmt::format(" ({})", *test.code);
    // The stack trace becomes the cell's tooltip; when it is empty, the title attribute is left
    // out.
    page.TextCell(outcome, test.stack_trace);
    std::optional<double> start;
    // The first row's timestamp is the zero point, so without rows there is no start to show. A
    // test starting at 62500 in a run whose first row is at 60000 gives 2.5.
    if (test.start && summary.rows > 0) start = static_cast<double>(*test.start - summary.first_timestamp) / 1000;
    page.NumberCell(start);
    std::optional<double> duration;
    // A test that never ended has no duration and gets a dash, although the charts still draw it a
    // span.
    if (test.start && test.end) duration = static_cast<double>(*test.end - *test.start) / 1000;
    page.NumberCell(duration);
    const auto& columns = summary.columns;
    page.NumberCell(Figure(test, columns, kAppCpu, &Figures::mean));
    page.NumberCell(Figure(test, columns, kAppCpu, &Figures::max));
    page.NumberCell(Figure(test, columns, kAppMemory, &Figures::first));
    page.NumberCell(Figure(test, columns, kAppMemory, &Figures::max));
    // First, maximum and last minus first stand side by side: memory that rose and came back shows
    // a high maximum with little growth.
    page.NumberCell(Change(test, columns, kAppMemory));
    page.NumberCell(Figure(test, columns, kTrafficIn, &Figures::sum));
    page.NumberCell(Figure(test, columns, kTrafficOut, &Figures::sum));
    for (std::size_t c : dumpsys) {
      const std::optional<double> change = Change(test, columns, columns[c]);
      // Only a rise is marked. The check of `change` comes first because a missing value must not
      // be dereferenced; an unchanged or falling counter gets no class.
      page.NumberCell(change, change && *change > 0 ? " grew" : "");
    }
    page.Raw("</tr>\n");
  }
  page.Raw("</tbody></table></div></section>\n");
}

void RunSection(Page& page, const Summary& summary) {
  page.Raw("<section><h2>Whole run</h2><table class=\"sortable\" id=\"run\"><thead><tr>");
  page.Header("Column");
  page.Header("Meaning");
  page.Header("Min");
  page.Header("Mean");
  page.Header("Median");
  page.Header("95th percentile");
  page.Header("Max");
  page.Header("Total", "traffic columns: the sum over the run");
  page.Raw("</tr></thead><tbody>\n");
  // summary.run and summary.columns run in parallel: entry c of one describes column c of the
  // other.
  for (std::size_t c = 0; c < summary.run.size(); ++c) {
    const Figures& f = summary.run[c];
    page.Raw("<tr class=\"run-row\">");
    page.TextCell(summary.columns[c]);
    page.TextCell(ColumnMeaning(summary.columns[c]));
    page.NumberCell(f.min);
    page.NumberCell(f.mean);
    page.NumberCell(f.p50);
    page.NumberCell(f.p95);
    page.NumberCell(f.max);
    // A sum means something for traffic amounts but not for percentages or memory levels, so the
    // other columns get a dash.
    page.NumberCell(f.traffic ? std::optional<double>(f.sum) : std::nullopt);
    page.Raw("</tr>\n");
  }
  page.Raw("</tbody></table></section>\n");
}

// The data the charts are drawn from; as JSON, whose writer escapes <, >
// and &, so nothing in it can end the script element that holds it.
void ChartData(Page& page, const RunDir& run, const Summary& summary) {
  const Results& results = run.results;
  // Row times and test spans are both written relative to this timestamp, so they share one time
  // axis. Rows at 1000 and 1500 become 0 and 500.
  const std::int64_t t0 = summary.first_timestamp;
  // Appends straight to the page's buffer, since HTML escaping would turn the quotation marks of
  // the JSON into entities, which a script element does not decode.
  std::string& out = page.out();
  out += "{\"t\":[";
  for (std::size_t r = 0; r < results.rows(); ++r) {
    if (r > 0) out.push_back(',');
    fmt::format_to(std::back_inserter(out), "{}", results.timestamps[r] - t0);
  }
  out += "],\"columns\":[";
  for (std::size_t c = 0; c < results.columns.size(); ++c) {
    if (c > 0) out.push_back(',');
    out += "{\"name\":";
    base::AppendJsonString(out, results.columns[c]);
    out += ",\"meaning\":";
    base::AppendJsonString(out, ColumnMeaning(results.columns[c]));
    out += ",\"values\":[";
    const std::vector<double>& values = results.values[c];
    for (std::size_t r = 0; r < values.size(); ++r) {
      if (r > 0) out.push_back(',');
      AppendJsonNumber(out, values[r]);
    }
    out += "]}";
  }
  out += "],\"tests\":[";
  bool first = true;
  for (std::size_t i = 0; i < summary.tests.size(); ++i) {
    const TestSummary& test = summary.tests[i];
    // A test without a start has no place on the time axis. It still uses up its number, so the
    // "n" of later tests agrees with the table.
    if (!test.start) continue;
    // The comma depends on `first` and not on `i`, because skipped tests would otherwise leave a
    // comma at the front of the array.
    if (!first) out.push_back(',');
    first = false;
    // A test that never ended is drawn up to where its rows end.
    std::int64_t to = test.end.value_or(*test.start);
    // row_to is one past the test's last row: with row_from 5 and row_to 8 the span ends at the
    // timestamp of row 7. A test without rows keeps its start as its end, a span of zero length.
    if (!test.end && test.row_to > 0 && test.row_to > test.row_from) to = results.timestamps[test.row_to - 1];
    JsonWriter json;
    json.BeginObject();
    json.Key("n").Integer(static_cast<std::int64_t>(i + 1));
    json.Key("label").String(TestLabel(test));
    json.Key("outcome").String(OutcomeText(test.outcome));
    json.Key("start").Integer(*test.start - t0);
    json.Key("to").Integer(to - t0);
    // Tells the page's script whether "to" is the recorded end or the substitute worked out above.
    json.Key("ended").Bool(test.end.has_value());
    json.Key("failed").Bool(IsFailure(test.outcome));
    json.EndObject();
    out += json.text();
  }
  out += "]}";
}

}  // namespace

// Copies ASCII byte by byte, replacing the characters that have a meaning in HTML, and decodes
// anything else as UTF-8, so "a<b" becomes "a&lt;b". Existing content of `out` is kept.
void AppendHtmlEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const base::DecodedRune decoded = base::DecodeRune(text.substr(i));
      // A valid sequence is copied unchanged; a malformed one becomes the replacement character,
      // so the output remains the UTF-8 that the page declares.
      if (decoded.valid) {
        out.append(text.substr(i, decoded.length));
      } else {
        out += "\ufffd";
      }
      // Steps over the whole sequence, since its later bytes are not characters of their own.
      i += decoded.length;
      continue;
    }
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotation marks are escaped as well because the same function fills title attributes,
      // where a bare one would end the value.
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // HTML does not allow a NUL character in text, so it is replaced too.
      case '\0': out += "\ufffd"; break;
      default: out.push_back(static_cast<char>(byte));
    }
    ++i;
  }
}

// Builds the page from top to bottom in one pass. `comparison` may be null, in which case its
// section is left out; when given, its own pointers must be set.
std::string RenderHtml(const RunDir& run, const Summary& summary, const ComparisonInput* comparison) {
  Page page;
  // A size estimate that saves reallocations, not a limit: 1000 rows, 10 columns and 20 tests
  // reserve 4096 + 88000 + 20480 = 112576 bytes.
  page.out().reserve(4096 + summary.rows * (8 + 8 * summary.columns.size()) + summary.tests.size() * 1024);
  page.Raw("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">");
  page.Raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  // Nothing but what the page holds itself.
  page.Raw(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'unsafe-inline'; img-src data:\">");
  page.Raw("<title>Quenmar report: ");
  page.Text(run.path);
  page.Raw("</title><style>");
  // Styles and scripts go in unescaped, because browsers do not decode entities inside these
  // elements.
  page.Raw(kReportCss);
  page.Raw("</style><script>");
  // Placed in the head so that it runs before the scripts in the body.
  page.Raw(kErrorCatcherJs);
  page.Raw("</script></head><body>\n");
  RunHeader(page, run, summary);
  if (comparison != nullptr) ComparisonSection(page, *comparison, summary);
  page.Raw(
      "<section id=\"charts\"><h2>Measures over time</h2><p class=\"hint\">One chart per column of "
      "<code>probe.results</code>; the shaded bands are the tests' spans, <span class=\"swatch failed\"></span> "
      "red for a test that failed or never ended. Hover over a chart for its values.</p>"
      "<noscript><p>The charts need JavaScript.</p></noscript><div id=\"chart-list\"></div></section>\n");
  TestsSection(page, summary);
  RunSection(page, summary);
  // The type application/json keeps the browser from executing the element. It has to come before
  // the report script, since inline scripts run as soon as they are parsed and see only the
  // elements above them.
  page.Raw("<div id=\"tip\" hidden></div>\n<script type=\"application/json\" id=\"quenmar-data\">");
  ChartData(page, run, summary);
  page.Raw("</script>\n<script>");
  page.Raw(kReportJs);
  page.Raw("</script>\n<script>");
  // Comes last, after the report script has run and every section is in the document.
  page.Raw(kSelfCheckJs);
  page.Raw("</script>\n</body></html>\n");
  return page.Take();
}

}  // namespace quenmar::report
