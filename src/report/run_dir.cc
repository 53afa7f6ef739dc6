/*
 * Reads the files of a run directory into one RunDir and keeps going past damage. ReadRunDir loads
 * each file through ReadRunFile, which gives either text or a note, then trims the text or hands
 * it to that file's parser. The two CSV parsers check the header themselves and let ForEachRow
 * feed them the rows; refused rows collect in a Skipped, which sums them up in a single note. All
 * notes land in one vector, in the order in which the files are read.
 */
#include "report/run_dir.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/files.h"
#include "base/numbers.h"
#include "base/quote.h"
#include "report/csv.h"
#include "report/json_reader.h"

namespace quenmar::report {
namespace {

// A decimal number as the probes write it: an optional minus sign, digits,
// and an optional fraction.
bool ParseValue(std::string_view text, double& value) {
  // The shape is checked by hand because from_chars alone would also take "inf", "nan", "2." and
  // ".5".
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  // Starts after the sign, so that "-" alone counts as having no digits.
  const std::size_t digits_from = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits_from) return false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction_from = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction_from) return false;
  }
  if (i != text.size()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // A well-shaped number can still be too large for a double, which shows up here as an error.
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseMillis(std::string_view text, std::int64_t& value) {
  std::uint64_t unsigned_value;
  // The limit is tested before the cast, since a larger number would come out negative.
  if (!base::ParseDecimalUnsigned(text, unsigned_value) || unsigned_value > INT64_MAX) return false;
  value = static_cast<std::int64_t>(unsigned_value);
  return true;
}

// Collects the rows a file had to leave out: how many, and the first reason.
class Skipped {
 public:
  // Keeps only a view of the name, so the text behind it must outlive this object; the callers
  // pass the constant file names.
  explicit Skipped(std::string_view file) : file_(file) {}
  void Add(std::string reason) {
    // Later reasons are dropped, so a file with thousands of bad rows still gives one short note.
    if (count_++ == 0) first_ = std::move(reason);
  }
  void Note(std::vector<std::string>& notes) const {
    if (count_ == 0) return;
    notes.push_back(count_ == 1 ? fmt::format("{}: 1 row left out: {}", file_, first_)
                                : fmt::format("{}: {} rows left out, the first: {}", file_, count_, first_));
  }

 private:
  std::string_view file_;
  std::size_t count_ = 0;
  std::string first_;
};

// An empty line is taken to be a single empty field. A row of several empty fields is not blank
// and goes on to the other checks.
bool IsBlank(const std::vector<std::string>& fields) { return fields.size() == 1 && fields[0].empty(); }

// Calls row(fields) for each remaining row of `reader` that has `width`
// fields; rows that cannot be read or have another width are noted in
// `skipped`, blank lines ignored. With `whole_lines`, a last row without its
// line feed counts as cut short.
template <typename Row>
void ForEachRow(CsvReader& reader, std::size_t width, bool whole_lines, Skipped& skipped, Row row) {
  std::vector<std::string> fields;
  while (true) {
    auto next = reader.Next(fields);
    if (!next) {
      // Going on after an error relies on Next having moved past the bad row; if it stayed in
      // place, this loop would not end.
      skipped.Add(next.error().message());
      continue;
    }
    if (!*next) return;
    if (IsBlank(fields)) continue;
    // Asked before the width, because a cut row can still have the right number of fields:
    // "1200,1,2.00,3" may have lost the end of its last number.
    if (whole_lines && !reader.terminated()) {
      skipped.Add(fmt::format("line {}: cut short (no line feed)", reader.line()));
      continue;
    }
    if (fields.size() != width) {
      skipped.Add(fmt::format("line {}: {} fields, the header has {}", reader.line(), fields.size(), width));
      continue;
    }
    row(fields);
  }
}

// The file's content, or nothing with a note when it is missing, empty or
// unreadable.
std::optional<std::string> ReadRunFile(const std::string& dir, const char* name, std::string_view without,
                                       std::vector<std::string>& notes) {
  // `without` names what is lost with the file and closes the note, as in "test.status: missing:
  // run status unknown".
  const std::string path = dir + "/" + name;
  auto content = base::ReadFile(path);
  if (!content) {
    if (base::IsMissing(path)) {
      notes.push_back(fmt::format("{}: missing: {}", name, without));
    } else {
      notes.push_back(fmt::format("{}: {}: {}", name, content.error(), without));
    }
    return std::nullopt;
  }
  if (content->empty()) {
    notes.push_back(fmt::format("{}: empty: {}", name, without));
    return std::nullopt;
  }
  return std::move(*content);
}

std::string_view TrimSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // For text that is all white space, `first` is npos, and substr would throw on it.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Turns rows into columns. Each value is appended to its column as it is parsed, and the timestamp
// only once the whole row has proved good. Between rows, then, every column is as long as
// `timestamps`, and rows() counts complete rows only.
Results ParseResults(std::string_view text, std::vector<std::string>& notes) {
  Results results;
  CsvReader reader(text);
  std::vector<std::string> fields;
  auto header = reader.Next(fields);
  if (!header || !*header || fields.empty() || fields[0] != "timestamp") {
    notes.push_back(fmt::format("{}: no header line starting with \"timestamp\": no measures", kResultsFile));
    return results;
  }
  for (std::size_t i = 1; i < fields.size(); ++i) {
    // The count takes in the first field too, so a second column named "timestamp" is refused like
    // any other repeated name.
    if (std::count(fields.begin(), fields.end(), fields[i]) > 1) {
      notes.push_back(
          fmt::format("{}: column {} appears twice in the header: no measures", kResultsFile, base::Quote(fields[i])));
      return results;
    }
  }
  results.columns.assign(fields.begin() + 1, fields.end());
  const std::size_t width = fields.size();
  // Set up before the rows are read, so that a file with nothing but a header still has one,
  // empty, vector per column.
  results.values.resize(results.columns.size());
  Skipped skipped(kResultsFile);
  bool sorted = true;
  // Every row ends with a line feed; one without it was cut short (the
  // collector writes whole blocks, not whole rows, while a run goes on).
  ForEachRow(reader, width, /*whole_lines=*/true, skipped, [&](const std::vector<std::string>& fields) {
    std::int64_t timestamp;
    if (!ParseMillis(fields[0], timestamp)) {
      skipped.Add(fmt::format("line {}: timestamp {} is not a whole number", reader.line(), base::Quote(fields[0])));
      return;
    }
    for (std::size_t c = 1; c < width; ++c) {
      double value;
      if (!ParseValue(fields[c], value)) {
        skipped.Add(fmt::format("line {}: {} {} is not a number", reader.line(), results.columns[c - 1],
                                base::Quote(fields[c])));
        // Takes back a half-stored row. With three columns and a bad value in the second, the
        // first is already one value too long; `timestamps` does not have this row yet, so its
        // size is the length to return to.
        for (auto& column : results.values) column.resize(results.timestamps.size());
        return;
      }
      // The index is one lower than in `fields`, because the timestamp is not among the columns.
      results.values[c - 1].push_back(value);
    }
    // Equal timestamps are in order; a single step back is enough to call for the sort below.
    if (!results.timestamps.empty() && timestamp < results.timestamps.back()) sorted = false;
    results.timestamps.push_back(timestamp);
  });
  skipped.Note(notes);
  if (!sorted) {
    // Sorts row numbers instead of rows, then applies the one order to the timestamps and to each
    // column, so that values stay with their time. Timestamps 1400, 1000, 1200 give the order 1,
    // 2, 0. The sort is stable, so rows with the same timestamp keep their order in the file.
    std::vector<std::size_t> order(results.rows());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return results.timestamps[a] < results.timestamps[b]; });
    auto permute = [&](auto& column) {
      // Reads from a copy, since writing in place would destroy values that later positions still
      // need.
      auto copy = column;
      for (std::size_t i = 0; i < order.size(); ++i) column[i] = copy[order[i]];
    };
    permute(results.timestamps);
    for (auto& column : results.values) permute(column);
  }
  // When rows were present but all refused, this note follows the one that counts them.
  if (results.rows() == 0) notes.push_back(fmt::format("{}: no rows: no measures", kResultsFile));
  return results;
}

std::vector<TimelineEntry> ParseTimeline(std::string_view text, std::vector<std::string>& notes) {
  std::vector<TimelineEntry> entries;
  CsvReader reader(text);
  std::vector<std::string> fields;
  auto header = reader.Next(fields);
  const std::vector<std::string> expected = {"class", "test", "start", "end", "code"};
  // Names and order must both match, because the rows below are read by position.
  if (!header || !*header || fields != expected) {
    notes.push_back(
        fmt::format("{}: the header line is not \"class,test,start,end,code\": no test spans", kTimelineFile));
    return entries;
  }
  Skipped skipped(kTimelineFile);
  // Unlike the results, a last row without its line feed is accepted here if its fields are good.
  ForEachRow(reader, 5, /*whole_lines=*/false, skipped, [&](const std::vector<std::string>& fields) {
    const std::size_t line = reader.line();
    TimelineEntry entry;
    entry.class_name = fields[0];
    entry.test = fields[1];
    if (!ParseMillis(fields[2], entry.start)) {
      skipped.Add(fmt::format("line {}: start {} is not a whole number", line, base::Quote(fields[2])));
      return;
    }
    // End and code come together: both empty means a test that never ended, while one without the
    // other is refused.
    if (fields[3].empty() != fields[4].empty()) {
      skipped.Add(fmt::format("line {}: an end without a code or a code without an end", line));
      return;
    }
    if (!fields[3].empty()) {
      std::int64_t end;
      // An end equal to the start is accepted, as for a test that took less than a millisecond.
      if (!ParseMillis(fields[3], end) || end < entry.start) {
        skipped.Add(fmt::format("line {}: end {} is not a time after the start", line, base::Quote(fields[3])));
        return;
      }
      auto code = base::ParseInt(fields[4], 10, 32);
      if (!code) {
        skipped.Add(fmt::format("line {}: code: {}", line, code.error()));
        return;
      }
      entry.end = end;
      entry.code = static_cast<int>(*code);
    }
    entries.push_back(std::move(entry));
  });
  skipped.Note(notes);
  // Written in start order; kept so even if a file was put together by hand.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimelineEntry& a, const TimelineEntry& b) { return a.start < b.start; });
  return entries;
}

std::vector<TestOutcome> ParseTestsStatus(std::string_view text, std::vector<std::string>& notes) {
  std::vector<TestOutcome> outcomes;
  auto json = ParseJson(text);
  if (!json) {
    notes.push_back(fmt::format("{}: not valid JSON: {}: no test outcomes", kTestsStatusFile, json.error()));
    return outcomes;
  }
  // A plain null stands for no outcomes rather than for damage, so it leaves no note.
  if (json->kind == JsonValue::Kind::kNull) return outcomes;
  if (json->kind != JsonValue::Kind::kArray) {
    notes.push_back(fmt::format("{}: not a list of records: no test outcomes", kTestsStatusFile));
    return outcomes;
  }
  std::size_t bad = 0;
  for (const JsonValue& item : json->items) {
    // Gives null alike for a record that is no object, a member that is absent and a member that
    // is not text, so one test below covers all three. The pointers lead into `json`, which
    // outlives the loop.
    auto member = [&](std::string_view name) -> const std::string* {
      if (item.kind != JsonValue::Kind::kObject) return nullptr;
      const JsonValue* value = item.Find(name);
      return value != nullptr && value->kind == JsonValue::Kind::kString ? &value->text : nullptr;
    };
    const std::string* status = member("Status");
    const std::string* trace = member("StackTrace");
    const std::string* test = member("TestName");
    const std::string* class_name = member("TestGroupName");
    if (status == nullptr || trace == nullptr || test == nullptr || class_name == nullptr) {
      ++bad;
      continue;
    }
    // The values are matched by position to the fields of TestOutcome, so the order here must
    // follow that struct.
    outcomes.push_back({*status, *trace, *test, *class_name});
  }
  if (bad > 0) {
    notes.push_back(fmt::format("{}: {} of {} records left out: not an object of the four text members",
                                kTestsStatusFile, bad, json->items.size()));
  }
  return outcomes;
}

base::Result<RunDir> ReadRunDir(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a directory is accepted as a run directory.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(base::PathError("open", path, errno));
  if (!S_ISDIR(info.st_mode)) return base::Failf("{}: not a directory", path);
  RunDir run;
  run.path = path;
  if (auto text = ReadRunFile(path, kStatusFile, "run status unknown", run.notes)) {
    run.status = std::string(TrimSpace(*text));
  }
  if (auto text = ReadRunFile(path, kDurationFile, "run duration unknown", run.notes)) {
    const std::string_view trimmed = TrimSpace(*text);
    // Stored before the parse, so that text such as "soon" is still there to show when duration_ns
    // stays empty.
    run.duration_text = std::string(trimmed);
    if (auto duration = base::ParseDuration(trimmed)) {
      run.duration_ns = duration->count();
    } else {
      run.notes.push_back(fmt::format("{}: {} is not a duration", kDurationFile, base::Quote(trimmed)));
    }
  }
  if (auto text = ReadRunFile(path, kResultsFile, "no measures", run.notes)) {
    run.results = ParseResults(*text, run.notes);
  }
  if (auto text = ReadRunFile(path, kTimelineFile, "tests have no time spans, so no per-test figures", run.notes)) {
    // Set as soon as the file has content, even if ParseTimeline then finds no usable row; an
    // empty `timeline` alone does not mean that the file was missing.
    run.has_timeline = true;
    run.timeline = ParseTimeline(*text, run.notes);
  }
  if (auto text = ReadRunFile(path, kTestsStatusFile, "no test outcomes", run.notes)) {
    run.outcomes = ParseTestsStatus(*text, run.notes);
  }
  return run;
}

}  // namespace quenmar::report
