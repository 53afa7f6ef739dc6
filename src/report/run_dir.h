#pragma once

// What a measured run leaves in the work directory, read back on the host
// from a directory into which those files were pulled. Any of the files may
// be missing, empty or partly malformed: the reader keeps what it can and
// says what it could not use in `notes`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quenmar::report {

// The files of a run directory.
inline constexpr char kResultsFile[] = "probe.results";
inline constexpr char kTimelineFile[] = "tests.timeline";
inline constexpr char kTestsStatusFile[] = "testsStatus.json";
inline constexpr char kStatusFile[] = "test.status";
inline constexpr char kDurationFile[] = "test.duration";

// The rows of "probe.results", column by column, in time order.
struct Results {
  // The measured columns: the header without "timestamp".
  std::vector<std::string> columns;
  // Milliseconds since the epoch, one per row, never decreasing.
  std::vector<std::int64_t> timestamps;
  // values[c][r]: column c of row r.
  std::vector<std::vector<double>> values;

  std::size_t rows() const { return timestamps.size(); }
};

// One row of "tests.timeline": when a test started and ended.
struct TimelineEntry {
  std::string class_name;
  std::string test;
  std::int64_t start = 0;
  // Both empty for a test that never ended.
  std::optional<std::int64_t> end;
  std::optional<int> code;
};

// One record of "testsStatus.json".
struct TestOutcome {
  std::string status;  // "success" or "failed"
  std::string stack_trace;
  std::string test;
  std::string class_name;
};

struct RunDir {
  std::string path;
  // "test.status" as written ("success", "failed", "running", ...).
  std::optional<std::string> status;
  // "test.duration" as written, and read as a duration.
  std::optional<std::string> duration_text;
  std::optional<std::int64_t> duration_ns;
  Results results;
  bool has_timeline = false;
  // In start order.
  std::vector<TimelineEntry> timeline;
  std::vector<TestOutcome> outcomes;
  // One line per file that is missing, empty or partly unusable.
  std::vector<std::string> notes;
};

// Reads the run files of the directory `path`. Fails only when `path` is
// not a directory that can be read; everything else ends up in notes.
base::Result<RunDir> ReadRunDir(const std::string& path);

// The parsers, one per file, for text already read. Each adds its notes.
Results ParseResults(std::string_view text, std::vector<std::string>& notes);
std::vector<TimelineEntry> ParseTimeline(std::string_view text, std::vector<std::string>& notes);
std::vector<TestOutcome> ParseTestsStatus(std::string_view text, std::vector<std::string>& notes);

}  // namespace quenmar::report
