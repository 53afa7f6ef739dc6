#include "lib/helpers/instrumentation_output.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <re2/re2.h>

// getTestStatus reads the output in three passes, each later one
// overriding the earlier ones for the tests it speaks of:
//   1. ReadStatusBlocks makes a record (passed) for every test line and
//      notes what the test's status blocks say;
//   2. MarkFailedBlocks, the crash fallback, fails the tests whose blocks
//      reported a failure or never finished;
//   3. ApplyFailureListing fails the tests that the JUnit summary lists.

namespace quenmar::lib::helpers {
namespace {

// Byte-wise matching: "." and "[^\n]" take any byte but a line feed, so
// output that is not valid UTF-8 is matched like any other text.
RE2::Options ByteOptions() {
  RE2::Options options(RE2::Latin1);
  options.set_log_errors(false);
  return options;
}

const RE2& TestLine() {
  static const RE2 re("INSTRUMENTATION_STATUS: test=(.*)", ByteOptions());
  return re;
}

const RE2& ClassLine() {
  static const RE2 re("INSTRUMENTATION_STATUS: class=(.*)", ByteOptions());
  return re;
}

// The JUnit summary's failure listing: from behind the sentence's colon and
// one whitespace character up to the two whitespace characters in front of
// the last "FAILURES!!!".
const RE2& FailureListing() {
  static const RE2 re(R"((?s)There (?:was|were){1} [\d]+ failures?:\s(.*)\s\sFAILURES!!!)", ByteOptions());
  return re;
}

// The "1) " in front of each entry of the listing.
const RE2& EntryNumber() {
  static const RE2 re(R"((?m)^(\d+\) ))", ByteOptions());
  return re;
}

// An entry: its header line "test(class)", then its trace.
const RE2& Entry() {
  static const RE2 re(R"((?s)\s?([^\n]*)\n(.*)(?:\n)?)", ByteOptions());
  return re;
}

// The line that closes each status block: 1 when a test starts, 0 when it
// passed, -2 (failure) or -1 (error) when it failed, -3 or -4 when it was
// skipped.
const RE2& StatusCode() {
  static const RE2 re("INSTRUMENTATION_STATUS_CODE: (-?[0-9]+)", ByteOptions());
  return re;
}

const RE2& StackKey() {
  static const RE2 re("INSTRUMENTATION_STATUS: stack=()", ByteOptions());
  return re;
}

// The activity manager's note on a run that ended early ("Process crashed.").
const RE2& ShortMessage() {
  static const RE2 re("INSTRUMENTATION_RESULT: shortMsg=(.*)", ByteOptions());
  return re;
}

constexpr std::string_view kSplitMarker = "---SPLIT HERE---";

struct Found {
  std::size_t begin;  // of the whole match
  std::size_t end;
  std::string_view group;
};

std::string_view View(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// A line's value without the carriage return of a CR LF line end (output
// passed through a terminal or a Windows host has them): it is not part of
// a test's or a class's name.
std::string_view LineValue(const re2::StringPiece& piece) {
  std::string_view value = View(piece);
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  return value;
}

// Every match of `re`, whose single group is reported, from left to right.
std::vector<Found> FindAll(const RE2& re, std::string_view text) {
  std::vector<Found> found;
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    const auto begin = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = begin + groups[0].size();
    found.push_back({begin, end, LineValue(groups[1])});
    pos = end > begin ? end : end + 1;
  }
  return found;
}

// The value of a "stack=" key: it runs over several lines, up to the line
// feed in front of the block's next "INSTRUMENTATION_STATUS" line.
std::string_view StackValue(std::string_view output, std::size_t begin, std::size_t block_end) {
  std::string_view rest = output.substr(begin, block_end - begin);
  const std::size_t next = rest.find("\nINSTRUMENTATION_STATUS");
  if (next != std::string_view::npos) return rest.substr(0, next);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  return rest;
}

// What the status blocks of one test say.
struct BlockState {
  bool failed = false;      // an end block reported a failure or an error
  bool unfinished = false;  // its last block is a start block
  std::string_view stack;
};

std::string MakeKey(std::string_view test, std::string_view test_class) {
  std::string key;
  key.reserve(test.size() + test_class.size() + 2);
  key.append(test).append("(").append(test_class).append(")");
  return key;
}

// The records being built, one per "test(class)", with what the status
// blocks said of each.
struct Tally {
  std::vector<TestStatus> records;
  std::vector<BlockState> states;                       // parallel to records
  std::unordered_map<std::string, std::size_t> by_key;  // "test(class)" to index

  explicit Tally(std::size_t expected) {
    records.reserve(expected);
    states.reserve(expected);
    by_key.reserve(expected);
  }

  // The index of the record of `test` in `test_class`, made (passed) when
  // the pair is new.
  std::size_t Record(std::string_view test, std::string_view test_class) {
    auto [it, inserted] = by_key.try_emplace(MakeKey(test, test_class), records.size());
    if (inserted) {
      records.push_back({std::string(kStatusSuccess), "", std::string(test), std::string(test_class)});
      states.emplace_back();
    }
    return it->second;
  }
};

// The code line that closes a status block, with the block's "stack="
// value (empty when it has none).
struct BlockEnd {
  std::string_view code;
  std::string_view stack;
};

// Walks the code and "stack=" lines of the output once, from left to right,
// handing each test line the code line of its block.
class BlockEnds {
 public:
  explicit BlockEnds(std::string_view output)
      : output_(output), codes_(FindAll(StatusCode(), output)), stacks_(FindAll(StackKey(), output)) {}

  // The end of the block of the test line `test`: the first code line after
  // it and before `next_test` (the next test line's start), if any. The
  // block's "stack=" line lies between `block_begin` (the previous test
  // line's end) and the code line.
  std::optional<BlockEnd> Next(std::size_t block_begin, const Found& test, std::size_t next_test) {
    while (next_code_ < codes_.size() && codes_[next_code_].begin < test.end) ++next_code_;
    if (next_code_ == codes_.size() || codes_[next_code_].begin >= next_test) return std::nullopt;
    const Found& code = codes_[next_code_++];

    const Found* stack = nullptr;
    while (next_stack_ < stacks_.size() && stacks_[next_stack_].begin < code.begin) {
      if (stacks_[next_stack_].begin >= block_begin) stack = &stacks_[next_stack_];
      ++next_stack_;
    }
    return BlockEnd{code.group, stack != nullptr ? StackValue(output_, stack->end, code.begin) : std::string_view()};
  }

 private:
  std::string_view output_;
  std::vector<Found> codes_;
  std::vector<Found> stacks_;
  std::size_t next_code_ = 0;
  std::size_t next_stack_ = 0;
};

// A later block of the same test replaces what an earlier one said, except
// that a failure stays.
void Apply(const BlockEnd& end, BlockState& state) {
  if (end.code == "1") {
    state.unfinished = true;
  } else if (end.code == "-1" || end.code == "-2") {
    state.unfinished = false;
    state.failed = true;
    state.stack = end.stack;
  } else {
    state.unfinished = false;
  }
}

// Pass 1: a record for every test line, and what its status blocks say.
// Status lines are paired by position: the i-th "test=" line with the i-th
// "class=" line. A test line without a class line at its position still
// makes a record, with an empty class: the test did run, and dropping it
// would hide it (and any failure of it) from the report.
Tally ReadStatusBlocks(std::string_view output) {
  const std::vector<Found> tests = FindAll(TestLine(), output);
  const std::vector<Found> classes = FindAll(ClassLine(), output);
  Tally tally(tests.size() / 2 + 1);
  BlockEnds ends(output);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const std::string_view test_class = i < classes.size() ? classes[i].group : std::string_view();
    const std::size_t record = tally.Record(tests[i].group, test_class);
    const std::size_t block_begin = i > 0 ? tests[i - 1].end : 0;
    const std::size_t next_test = i + 1 < tests.size() ? tests[i + 1].begin : output.size();
    if (const auto end = ends.Next(block_begin, tests[i], next_test)) Apply(*end, tally.states[record]);
  }
  return tally;
}

// The activity manager's short message, empty when there is none.
std::string_view ShortMessageOf(std::string_view output) {
  re2::StringPiece groups[2];
  if (!ShortMessage().Match(output, 0, output.size(), RE2::UNANCHORED, groups, 2)) return {};
  return LineValue(groups[1]);
}

// Pass 2, the crash fallback: a test whose end block carries a failure code
// failed, with the block's "stack=" value as its trace; one whose last block
// is a start block began and never finished, and its trace is the activity
// manager's short message ("Process crashed."). When the test process
// crashes, the JUnit summary is never printed, so this is all there is.
void MarkFailedBlocks(std::string_view output, Tally& tally) {
  std::optional<std::string_view> short_message;  // looked up once, when needed
  for (std::size_t i = 0; i < tally.records.size(); ++i) {
    const BlockState& state = tally.states[i];
    if (!state.failed && !state.unfinished) continue;
    TestStatus& record = tally.records[i];
    record.Status = kStatusFailed;
    if (state.failed) {
      record.StackTrace.assign(state.stack);
    } else {
      if (!short_message) short_message = ShortMessageOf(output);
      record.StackTrace.assign(*short_message);
    }
  }
}

// The listing with the "N) " in front of each entry replaced by the split
// marker.
std::string MarkEntries(std::string_view listing) {
  std::string marked;
  marked.reserve(listing.size() + 64);
  std::size_t copied = 0;
  for (const Found& number : FindAll(EntryNumber(), listing)) {
    marked.append(listing.substr(copied, number.begin - copied)).append(kSplitMarker);
    copied = number.end;
  }
  marked.append(listing.substr(copied));
  return marked;
}

// The pieces of `marked` behind each split marker; the text in front of the
// first marker is not an entry.
std::vector<std::string_view> SplitAtMarkers(std::string_view marked) {
  std::vector<std::string_view> pieces;
  std::size_t piece_begin = marked.find(kSplitMarker);
  while (piece_begin != std::string_view::npos) {
    piece_begin += kSplitMarker.size();
    const std::size_t piece_end = marked.find(kSplitMarker, piece_begin);
    pieces.push_back(marked.substr(
        piece_begin, piece_end == std::string_view::npos ? std::string_view::npos : piece_end - piece_begin));
    piece_begin = piece_end;
  }
  return pieces;
}

// Pass 3: every entry of the JUnit summary's failure listing that names a
// test of the status lines makes it failed, with the entry's text as its
// trace. An entry whose header names no such test is dropped: it is either
// a numbered line inside a trace, or a failure (of a whole class, say) that
// the runner also reported in a status block, which pass 2 already marked.
void ApplyFailureListing(std::string_view output, Tally& tally) {
  re2::StringPiece listing_match[2];
  if (!FailureListing().Match(output, 0, output.size(), RE2::UNANCHORED, listing_match, 2)) return;
  const std::string marked = MarkEntries(View(listing_match[1]));
  for (const std::string_view piece : SplitAtMarkers(marked)) {
    re2::StringPiece groups[3];
    if (!Entry().Match(piece, 0, piece.size(), RE2::UNANCHORED, groups, 3)) continue;
    const auto found = tally.by_key.find(std::string(LineValue(groups[1])));
    if (found == tally.by_key.end()) continue;
    TestStatus& record = tally.records[found->second];
    record.Status = kStatusFailed;
    record.StackTrace.assign(View(groups[2]));
  }
}

}  // namespace

std::vector<TestStatus> getTestStatus(std::string_view output) {
  Tally tally = ReadStatusBlocks(output);
  MarkFailedBlocks(output, tally);
  ApplyFailureListing(output, tally);
  return std::move(tally.records);
}

}  // namespace quenmar::lib::helpers
