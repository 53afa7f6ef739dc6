/*
 * Turns the raw output of an instrumentation run into rows of test times and writes them as CSV.
 * Read splits the pieces into lines, joining a line cut between pieces through keep; line collects
 * the class and test of the current block, and blockEnd turns the block into a new row or the end
 * of an open one. Rows wait in a queue until the caller takes them and hands them to TimelineFile,
 * which buffers them and holds back its first failure until Finish. Finish has to be the last call
 * on the file.
 */
#include "lib/helpers/test_timeline.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "util/paths.h"

namespace quenmar::lib::helpers {
namespace {

constexpr std::string_view kStatusLine = "INSTRUMENTATION_STATUS";
// What follows kStatusLine on the lines that matter.
constexpr std::string_view kClassKey = ": class=";
constexpr std::string_view kTestKey = ": test=";
constexpr std::string_view kCodeKey = "_CODE: ";
// The same lines' beginnings whole.
constexpr std::string_view kWatchedLines[] = {
    "INSTRUMENTATION_STATUS: class=",
    "INSTRUMENTATION_STATUS: test=",
    "INSTRUMENTATION_STATUS_CODE: ",
};

// The length of the longest of them.
constexpr std::size_t kWatchedLength =
    std::max({kWatchedLines[0].size(), kWatchedLines[1].size(), kWatchedLines[2].size()});

constexpr std::string_view kStartCode = "1";
// Passed, failed, error, ignored, assumption failed; the code is minus the
// position.
constexpr std::string_view kEndCodes[] = {"0", "-1", "-2", "-3", "-4"};

// Whether `part`, the start of a line, may still turn out to be one of the
// watched lines.
bool MayMatter(std::string_view part) {
  // Compares only the length both have: "INSTR" fits all three beginnings, while
  // "INSTRUMENTATION_R" fits none. A part longer than a beginning has to contain it whole.
  return std::any_of(std::begin(kWatchedLines), std::end(kWatchedLines), [part](std::string_view watched) {
    const std::size_t n = std::min(part.size(), watched.size());
    return part.substr(0, n) == watched.substr(0, n);
  });
}

// `line` without a UTF-8 sequence that its cut at kMaxLineBytes broke.
std::string_view WithoutBrokenCharacter(std::string_view line) {
  if (line.size() < TestTimeline::kMaxLineBytes) return line;
  // Steps back over at most three continuation bytes to the lead byte, whose value gives the
  // length of the sequence. If the line ends in 0xC3 alone, the length is 2 but only 1 byte is
  // there, so that byte is dropped.
  std::size_t lead = line.size() - 1;
  while (lead > 0 && line.size() - lead < 4 && (static_cast<unsigned char>(line[lead]) & 0xC0) == 0x80) --lead;
  const auto byte = static_cast<unsigned char>(line[lead]);
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  return line.size() - lead < length ? line.substr(0, lead) : line;
}

std::string OpenKey(std::string_view test_class, std::string_view test) {
  // Names are line values: they never hold a line feed.
  std::string key;
  // The extra byte is the separator, which keeps class "ab" with test "c" apart from class "a"
  // with test "bc".
  key.reserve(test_class.size() + test.size() + 1);
  key.append(test_class).push_back('\n');
  key.append(test);
  return key;
}

void AppendField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendNumber(std::string& out, std::int64_t number) {
  const fmt::format_int text(number);
  out.append(text.data(), text.size());
}

}  // namespace

std::int64_t UnixMillis(std::chrono::system_clock::time_point time) {
  // The division truncates: 1765854000123999999 ns gives 1765854000123 ms.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() / 1'000'000;
}

// Every block whose code line ends in this piece gets the same now_ms. At the top of the loop, an
// empty partial_ with skipping_ unset means that piece begins at the start of a line; a complete
// line is then parsed in place, without a copy.
void TestTimeline::Read(std::string_view piece, std::int64_t now_ms) {
  while (!piece.empty()) {
    const void* feed = std::memchr(piece.data(), '\n', piece.size());
    if (feed == nullptr) {
      keep(piece);
      return;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - piece.data());
    const std::string_view head = piece.substr(0, length);
    piece.remove_prefix(length + 1);
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    if (partial_.empty()) {
      line(head, now_ms);
      continue;
    }
    keep(head);
    // keep may have just found that the line does not matter; partial_ is then already empty and
    // there is nothing to parse.
    if (!skipping_) line(partial_, now_ms);
    partial_.clear();
    skipping_ = false;
  }
}

void TestTimeline::keep(std::string_view part) {
  if (skipping_) return;
  // Decided on the line's start alone: a long line that does not matter
  // is never copied.
  if (partial_.size() < kWatchedLength) {
    // Fills partial_ only up to the 30 bytes of the longest beginning before deciding, so even a
    // huge part costs a short copy if its line is dropped.
    const std::size_t taken = std::min(part.size(), kWatchedLength - partial_.size());
    partial_.append(part.substr(0, taken));
    part.remove_prefix(taken);
    if (!MayMatter(partial_)) {
      partial_.clear();
      skipping_ = true;
      return;
    }
  }
  partial_.append(part.substr(0, kMaxLineBytes - partial_.size()));
}

void TestTimeline::line(std::string_view text, std::int64_t now_ms) {
  if (!text.starts_with(kStatusLine)) return;
  // A line found whole in one piece has not been through keep, so the limit is applied here too;
  // both routes then give the same name.
  text = WithoutBrokenCharacter(text.substr(0, kMaxLineBytes));
  // A CR LF line end (output passed through a terminal) is no part of a
  // value.
  if (text.ends_with('\r')) text.remove_suffix(1);
  const std::string_view rest = text.substr(kStatusLine.size());
  if (rest.starts_with(kClassKey)) {
    class_.assign(rest.substr(kClassKey.size()));
  } else if (rest.starts_with(kTestKey)) {
    test_.assign(rest.substr(kTestKey.size()));
    // A separate flag, because "test=" with nothing after it still names a test, with an empty
    // test_.
    has_test_ = true;
  } else if (rest.starts_with(kCodeKey)) {
    blockEnd(rest.substr(kCodeKey.size()), now_ms);
  }
}

void TestTimeline::blockEnd(std::string_view code, std::int64_t now_ms) {
  if (has_test_) {
    if (code == kStartCode) {
      // Stores the row's number since the first ever, which stays valid when rows leave the front.
      // With 3 rows taken and 2 waiting, a new row is number 5; once those 2 are taken as well, it
      // is found at 5 - 5 = 0. Starting the same test again replaces the entry, so the end goes to
      // the later row.
      open_[OpenKey(class_, test_)] = taken_ + rows_.size();
      rows_.push_back({class_, test_, now_ms, std::nullopt, std::nullopt});
    } else if (const auto* end = std::find(std::begin(kEndCodes), std::end(kEndCodes), code);
               end != std::end(kEndCodes)) {
      const int value = -static_cast<int>(end - std::begin(kEndCodes));
      const auto open = open_.find(OpenKey(class_, test_));
      if (open != open_.end()) {
        TimelineRow& row = rows_[open->second - taken_];
        row.End = now_ms;
        row.Code = value;
        open_.erase(open);
      } else {
        rows_.push_back({class_, test_, now_ms, now_ms, value});
      }
    }
  }
  // Cleared whatever the code was, so that a block lacking a class or test line does not inherit
  // the previous block's.
  class_.clear();
  test_.clear();
  has_test_ = false;
}

std::vector<TimelineRow> TestTimeline::TakeEnded() {
  std::size_t count = 0;
  while (count < rows_.size() && rows_[count].End) ++count;
  return take(count);
}

std::vector<TimelineRow> TestTimeline::TakeAll() {
  // The entries point at rows about to leave; a later end that found one would compute an index
  // below zero, which wraps around.
  open_.clear();
  return take(rows_.size());
}

std::vector<TimelineRow> TestTimeline::take(std::size_t count) {
  std::vector<TimelineRow> taken;
  if (count == 0) return taken;
  taken.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    taken.push_back(std::move(rows_.front()));
    rows_.pop_front();
  }
  taken_ += count;
  return taken;
}

void AppendTimelineRows(std::string& out, const std::vector<TimelineRow>& rows) {
  for (const TimelineRow& row : rows) {
    AppendField(out, row.Class);
    out.push_back(',');
    AppendField(out, row.Test);
    out.push_back(',');
    AppendNumber(out, row.Start);
    out.push_back(',');
    if (row.End) AppendNumber(out, *row.End);
    out.push_back(',');
    if (row.Code) AppendNumber(out, *row.Code);
    out.push_back('\n');
  }
}

std::string EncodeTimeline(const std::vector<TimelineRow>& rows) {
  std::string out(kTimelineHeader);
  AppendTimelineRows(out, rows);
  return out;
}

TimelineFile::TimelineFile(const std::string& path) : path_(path) {
  auto file = base::OpenCreateOrEmpty(path);
  if (!file) {
    failure_ = file.error();
    return;
  }
  file_ = std::move(*file);
  // The writer exists only if the file was opened. Otherwise failure_ is set, and write and Finish
  // test it before they use the writer.
  writer_.emplace(file_.get(), path);
  write(kTimelineHeader);
}

void TimelineFile::write(std::string_view text) {
  if (failure_) return;
  if (base::Status written = writer_->Write(text); !written) failure_ = written.error();
}

void TimelineFile::Append(const std::vector<TimelineRow>& rows) {
  if (rows.empty() || failure_) return;
  text_.clear();
  AppendTimelineRows(text_, rows);
  write(text_);
}

base::Status TimelineFile::Finish(const std::vector<TimelineRow>& rows) {
  Append(rows);
  if (!failure_) {
    // Flushed before the close, while the buffered rows can still reach the descriptor. The close
    // is tried even after a failed write, but its error is kept only if there is no earlier one.
    if (base::Status flushed = writer_->Flush(); !flushed) failure_ = flushed.error();
  }
  if (file_.get() >= 0) {
    const int close_error = file_.Close();
    if (close_error != 0 && !failure_) failure_ = base::PathError("close", path_, close_error);
  }
  if (failure_) return base::Failf("Error while writing the tests timeline: {}", failure_->message());
  return base::Ok();
}

std::string TestsTimelinePath() { return util::PrefixPath("tests.timeline"); }

}  // namespace quenmar::lib::helpers
