#pragma once

// When each test of an instrumentation run started and ended, read from the
// activity manager's raw output ("am instrument -r") while it arrives, and
// the file "tests.timeline" in which a run leaves it for the host.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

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
// kMaxLineBytes, and a longer name is cut there.
class TestTimeline {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // The next piece of output, read at `now_ms` (UnixMillis).
  void Read(std::string_view piece, std::int64_t now_ms);

  // In the order the tests started.
  const std::vector<TimelineRow>& Rows() const { return rows_; }

 private:
  void line(std::string_view line, std::int64_t now_ms);
  void blockEnd(std::string_view code, std::int64_t now_ms);
  // Appends the part of a line that goes on in the next piece.
  void keep(std::string_view part);

  // The line in progress, while it may matter; `skipping_` once it cannot.
  std::string partial_;
  bool skipping_ = false;
  // The block in progress.
  std::string class_;
  std::string test_;
  bool has_test_ = false;
  std::vector<TimelineRow> rows_;
  // The row of each test that started and has not ended yet, by class and
  // test.
  std::unordered_map<std::string, std::size_t> open_;
};

// The rows as CSV: the header "class,test,start,end,code", then one line
// per row; every line ends with a line feed. A field holding a comma, a
// quotation mark, a line feed or a carriage return is put between
// quotation marks, with each quotation mark in it doubled.
std::string EncodeTimeline(const std::vector<TimelineRow>& rows);

// Writes the encoded rows to `path` (create-or-empty, 0666). Fails with
// "Error while writing the tests timeline: <cause>".
base::Status WriteTestsTimelineTo(const std::string& path, const std::vector<TimelineRow>& rows);

// WriteTestsTimelineTo the work directory's "tests.timeline".
base::Status WriteTestsTimeline(const std::vector<TimelineRow>& rows);

}  // namespace quenmar::lib::helpers
