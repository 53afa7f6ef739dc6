// The command line is the agent's first outside input. Any argument vector
// must be parsed to an action, a screen or a usage error without
// misbehaving, and a well-formed "monitor" command line must reach the
// action with exactly its values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "cli/run.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "main/app.h"
#include "main/commands.h"

namespace {

using namespace quenmar;

// What the last run of an action received. Both checks assign a fresh Seen before they call
// cli::Run, so values left by an earlier command line cannot satisfy the next check, and a call
// count of zero means that no action ran.
struct Seen {
  int calls = 0;
  base::Duration interval{};
  base::Duration timeout{};
  std::vector<std::string> monitor;
  std::vector<std::string> probes;
  std::string network_mode;
  std::vector<std::string> args;
};

Seen seen;

// Reads every option of every command through the context, as the real
// actions do, and keeps what "monitor" got.
base::Status Record(const cli::Context& context) {
  // Counted rather than flagged, so that an action run twice for one command line shows up in the
  // checks.
  ++seen.calls;
  (void)context.Bool("start-background");
  (void)context.Bool("check-ping");
  (void)context.Int("no-such-option");
  seen.interval = context.Duration("interval");
  seen.timeout = context.Duration("timeout");
  (void)context.Duration("initialWait");
  seen.monitor = context.StringSlice("monitor");
  seen.probes = context.StringSlice("probe");
  seen.network_mode = context.String("networkMode");
  seen.args.clear();
  for (std::size_t i = 0; i < context.Args().Len(); ++i) seen.args.push_back(context.Args().Get(i));
  return base::Ok();
}

const cli::App& TheApp() {
  // Built on first use and kept for later inputs, so an input pays only for its own parsing. What
  // an input changes is in the global seen, not here.
  static const cli::App app = [] {
    // The same function stands in for all five actions, so whichever command is chosen reports to
    // the same place.
    cli::App a = main::NewApp(main::Actions{Record, Record, Record, Record, Record});
    // Output and error text are dropped and reported as written, so help screens and usage errors
    // do not flood the fuzzer's log.
    a.out = [](std::string_view) { return base::Ok(); };
    a.err = [](std::string_view) { return base::Ok(); };
    return a;
  }();
  return app;
}

// Cuts the input at NUL bytes into the arguments after a fixed program name: "a\0b" gives a and b,
// while empty input or a trailing NUL gives an empty argument, which is worth parsing too. The
// vector stops at 32 entries including the program name, and the rest of the input is ignored.
void CheckAnyCommandLine(std::string_view text) {
  std::vector<std::string> command_line{"quenmar"};
  std::size_t start = 0;
  while (start <= text.size() && command_line.size() < 32) {
    const std::size_t end = text.find('\0', start);
    command_line.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  seen = Seen{};
  const auto status = cli::Run(TheApp(), command_line);
  // A status without a value is a rejected command line and is acceptable here. When there is a
  // value, only these two exit codes may appear.
  if (status) FUZZ_CHECK(*status == 0 || *status == cli::kNoHelpTopicStatus);
  FUZZ_CHECK(seen.calls <= 1);
}

// Maps up to 24 input bytes onto 38 harmless characters, so 'A' (65) becomes index 27, the
// underscore. The alphabet has no dash, equals sign, comma or space, so a word cannot look like an
// option. The fallback covers an empty result, which would not be a usable value.
std::string Word(quenmar::fuzz::Input& in, std::string_view fallback) {
  std::string word;
  for (const char c : in.Bytes(24))
    word.push_back("abcdefghijklmnopqrstuvwxyz._0123456789"[static_cast<unsigned char>(c) % 38]);
  return word.empty() ? std::string(fallback) : word;
}

void CheckMonitor(quenmar::fuzz::Input& in) {
  // The bound keeps the number in [0, INT64_MAX], so the cast cannot turn it negative.
  const base::Duration interval(static_cast<std::int64_t>(in.Number(INT64_MAX)));
  const base::Duration timeout(static_cast<std::int64_t>(in.Number(INT64_MAX)));
  const std::string package = Word(in, "com.example.app");
  const std::string probe = Word(in, "platformcpu");
  const std::string extra = Word(in, "rest");
  std::vector<std::string> line{"quenmar", "monitor"};
  // One input bit picks the spelling: short options, or long ones that mix separate values with
  // the equals form.
  if (in.Bool()) {
    line.insert(line.end(), {"-i", base::FormatDuration(interval), "-t", base::FormatDuration(timeout), "-m", package,
                             "-p", probe});
  } else {
    line.insert(line.end(), {"--interval", base::FormatDuration(interval), "--timeout=" + base::FormatDuration(timeout),
                             "--monitor=" + package, "--probe", probe});
  }
  // The one positional argument comes last and must come back alone, which shows that no option
  // value leaked into the arguments.
  line.push_back(extra);
  seen = Seen{};
  const auto status = cli::Run(TheApp(), line);
  FUZZ_CHECK(status.has_value() && *status == 0);
  FUZZ_CHECK(seen.calls == 1);
  FUZZ_CHECK(seen.interval == interval && seen.timeout == timeout);
  // Comparing whole vectors also catches a default that was kept beside the given value, or a
  // value split in two.
  FUZZ_CHECK(seen.monitor == std::vector<std::string>{package});
  FUZZ_CHECK(seen.probes == std::vector<std::string>{probe});
  FUZZ_CHECK(seen.args == std::vector<std::string>{extra});
}

}  // namespace

// Both checks start from the first byte: one takes the input as raw arguments, the other as
// choices for a valid line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckAnyCommandLine(std::string_view(reinterpret_cast<const char*>(data), size));
  quenmar::fuzz::Input in(data, size);
  CheckMonitor(in);
  return 0;
}
