#pragma once

// When each test of an instrumentation run started and ended, read from the
// activity manager's raw output ("am instrument -r") while it arrives, and
// the file "tests.timeline" in which a run leaves it for the host.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/buffered_writer.h"
#include "base/error.h"
#include "base/scoped_file.h"

namespace quenmar::lib::helpers {

struct TimelineRow {
  std::string Class;
  std::string Test;
  // Milliseconds since the epoch, as the "timestamp" column of
  // "probe.results".
  std::int64_t Start = 0;
  // Unset for a test that never ended (its process crashed).
  std::optional<std::int64_t> End;
  std::optional<int> Code;  // the end block's status code, 0 to -4

  friend bool operator==(const TimelineRow&, const TimelineRow&) = default;
};

// `time` in whole milliseconds since the epoch, the remainder dropped: the
// collector's "timestamp".
std::int64_t UnixMillis(std::chrono::system_clock::time_point time);

// Follows the status blocks of the output piece by piece, whatever bytes
// the pieces are cut at. A block is the run of "INSTRUMENTATION_STATUS:
// key=value" lines closed by "INSTRUMENTATION_STATUS_CODE: <code>"; only its
// "class=" and "test=" lines and its code matter here. A block with code 1
// starts a test (a new row); one with code 0, -1, -2, -3 or -4 ends the
// latest row of that class and test that has not ended. An end without a
// start makes a row of its own that starts when it ends. Blocks without a
// "test=" line and other codes are not about a test's run and are passed
// over.
//
// Only the line in progress is kept between pieces, and only while it may
// be a "class=", "test=" or code line; a line of those is kept up to
// kMaxLineBytes, and a longer name is cut there. Rows are kept until they
// are taken.
class TestTimeline {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // The next piece of output, read at `now_ms` (UnixMillis).
  void Read(std::string_view piece, std::int64_t now_ms);

  // The rows not taken yet, in the order the tests started.
  const std::deque<TimelineRow>& Rows() const { return rows_; }

  // Takes the leading rows that have ended: those that nothing started
  // before is still running.
  std::vector<TimelineRow> TakeEnded();
  // Takes every row left, ended or not.
  std::vector<TimelineRow> TakeAll();

 private:
  void line(std::string_view line, std::int64_t now_ms);
  void blockEnd(std::string_view code, std::int64_t now_ms);
  // Appends the part of a line that goes on in the next piece.
  void keep(std::string_view part);
  std::vector<TimelineRow> take(std::size_t count);

  // The line in progress, while it may matter; `skipping_` once it cannot.
  std::string partial_;
  bool skipping_ = false;
  // The block in progress.
  std::string class_;
  std::string test_;
  bool has_test_ = false;
  std::deque<TimelineRow> rows_;
  std::size_t taken_ = 0;  // rows taken so far; rows_ holds those after them
  // The row (counted from the first ever) of each test that started and has
  // not ended yet, by class and test.
  std::unordered_map<std::string, std::size_t> open_;
};

// The CSV header line of "tests.timeline", with its line feed.
inline constexpr std::string_view kTimelineHeader = "class,test,start,end,code\n";

// Appends the rows as CSV lines, each ended by a line feed. A field
// holding a comma, a quotation mark, a line feed or a carriage return is
// put between quotation marks, with each quotation mark in it doubled.
void AppendTimelineRows(std::string& out, const std::vector<TimelineRow>& rows);

// The header and the rows.
std::string EncodeTimeline(const std::vector<TimelineRow>& rows);

// A timeline file written while the tests run, so that the rows of a long
// suite are not all kept: it is created or emptied (0666) with the header
// at once, then takes rows as they end; Finish writes the last ones. The
// first failure (to open or to write) ends the writing, and Finish
// returns it as "Error while writing the tests timeline: <cause>".
class TimelineFile {
 public:
  explicit TimelineFile(const std::string& path);

  void Append(const std::vector<TimelineRow>& rows);
  base::Status Finish(const std::vector<TimelineRow>& rows);

 private:
  void write(std::string_view text);

  std::string path_;
  base::FileDescriptor file_;
  std::optional<base::BufferedWriter> writer_;
  std::optional<base::Error> failure_;
  std::string text_;  // the rows being written, reused
};

// The work directory's "tests.timeline".
std::string TestsTimelinePath();

}  // namespace quenmar::lib::helpers
