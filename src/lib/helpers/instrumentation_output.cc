#include "lib/helpers/instrumentation_output.h"

#include <cstddef>
#include <string>
#include <unordered_map>

#include <re2/re2.h>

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

}  // namespace

// Status lines are paired by position: the i-th "test=" line with the i-th
// "class=" line. A test line without a class line at its position still
// makes a record, with an empty class: the test did run, and dropping it
// would hide it (and any failure of it) from the report.
//
// The failure listing of the JUnit summary decides a test's outcome when it
// has an entry for it. An entry whose header names no test of the status
// lines is dropped: it is either a numbered line inside a trace, or a
// failure (of a whole class, say) that the runner also reported in a
// status block, which already marks that block's record as failed.
//
// When the test process crashes, the summary is never printed. A test is
// therefore also failed when one of its end blocks carries a failure code
// (its trace is then the block's "stack=" value), or when its last block is
// a start block: the test began and never finished, and its trace is the
// activity manager's short message ("Process crashed.").
std::vector<TestStatus> getTestStatus(std::string_view output) {
  const std::vector<Found> tests = FindAll(TestLine(), output);
  const std::vector<Found> classes = FindAll(ClassLine(), output);
  const std::vector<Found> codes = FindAll(StatusCode(), output);
  const std::vector<Found> stacks = FindAll(StackKey(), output);

  std::vector<TestStatus> records;
  std::vector<BlockState> states;
  std::unordered_map<std::string, std::size_t> by_key;
  records.reserve(tests.size() / 2 + 1);
  states.reserve(tests.size() / 2 + 1);
  by_key.reserve(tests.size() / 2 + 1);

  std::size_t next_code = 0;
  std::size_t next_stack = 0;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const std::string_view test_class = i < classes.size() ? classes[i].group : std::string_view();
    auto [it, inserted] = by_key.try_emplace(MakeKey(tests[i].group, test_class), records.size());
    if (inserted) {
      records.push_back({std::string(kStatusSuccess), "", std::string(tests[i].group), std::string(test_class)});
      states.emplace_back();
    }
    BlockState& state = states[it->second];

    // The block's code line follows its test line, before the next test line.
    const std::size_t block_begin = i > 0 ? tests[i - 1].end : 0;
    const std::size_t next_test = i + 1 < tests.size() ? tests[i + 1].begin : output.size();
    while (next_code < codes.size() && codes[next_code].begin < tests[i].end) ++next_code;
    if (next_code == codes.size() || codes[next_code].begin >= next_test) continue;
    const Found& code = codes[next_code++];

    // Its "stack=" line, if any, lies between the previous test line and
    // the code line.
    const Found* stack = nullptr;
    while (next_stack < stacks.size() && stacks[next_stack].begin < code.begin) {
      if (stacks[next_stack].begin >= block_begin) stack = &stacks[next_stack];
      ++next_stack;
    }

    if (code.group == "1") {
      state.unfinished = true;
    } else if (code.group == "-1" || code.group == "-2") {
      state.unfinished = false;
      state.failed = true;
      state.stack = stack != nullptr ? StackValue(output, stack->end, code.begin) : std::string_view();
    } else {
      state.unfinished = false;
    }
  }

  std::string_view short_message;
  bool have_short_message = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BlockState& state = states[i];
    if (!state.failed && !state.unfinished) continue;
    records[i].Status = kStatusFailed;
    if (state.unfinished) {
      if (!have_short_message) {
        re2::StringPiece groups[2];
        if (ShortMessage().Match(output, 0, output.size(), RE2::UNANCHORED, groups, 2)) {
          short_message = LineValue(groups[1]);
        }
        have_short_message = true;
      }
      if (!state.failed) records[i].StackTrace.assign(short_message);
    }
    if (state.failed) records[i].StackTrace.assign(state.stack);
  }

  re2::StringPiece listing_match[2];
  if (!FailureListing().Match(output, 0, output.size(), RE2::UNANCHORED, listing_match, 2)) return records;
  const std::string_view listing = View(listing_match[1]);

  std::string marked;
  marked.reserve(listing.size() + 64);
  std::size_t copied = 0;
  for (const Found& number : FindAll(EntryNumber(), listing)) {
    marked.append(listing.substr(copied, number.begin - copied)).append(kSplitMarker);
    copied = number.end;
  }
  marked.append(listing.substr(copied));

  // The text in front of the first entry is not an entry.
  std::size_t piece_begin = marked.find(kSplitMarker);
  while (piece_begin != std::string::npos) {
    piece_begin += kSplitMarker.size();
    const std::size_t piece_end = marked.find(kSplitMarker, piece_begin);
    const std::string_view piece =
        std::string_view(marked).substr(piece_begin, piece_end == std::string::npos ? std::string::npos
                                                                                    : piece_end - piece_begin);
    piece_begin = piece_end;

    re2::StringPiece groups[3];
    if (!Entry().Match(piece, 0, piece.size(), RE2::UNANCHORED, groups, 3)) continue;
    const auto found = by_key.find(std::string(LineValue(groups[1])));
    if (found == by_key.end()) continue;
    TestStatus& record = records[found->second];
    record.Status = kStatusFailed;
    record.StackTrace.assign(View(groups[2]));
  }
  return records;
}

}  // namespace quenmar::lib::helpers
