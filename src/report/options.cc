/*
 * Turns the argument list into an Options value in one pass from left to right, then checks what
 * only the whole line can show: that --threshold came with --baseline and that exactly one RUN_DIR
 * was named. The first problem found ends the parse with an error. A request for help ends it with
 * success, before those last checks.
 */
#include "report/options.h"

#include <charconv>
#include <cmath>

#include "base/quote.h"

namespace quenmar::report {
namespace {

base::Result<double> ParseThreshold(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // from_chars stops at the first character it cannot use, so the check of `end` refuses "10%" and
  // "1e3". It does accept "inf" and "nan", which isfinite turns away.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
    return base::Failf("--threshold: {} is not a percentage (a number from 0 on)", base::Quote(text));
  }
  return value;
}

}  // namespace

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> plain;
  bool options_done = false;
  bool threshold_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a plain argument, and after "--" everything is, which lets RUN_DIR begin with
    // a dash.
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      plain.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // Only long options are split, at the first equals sign: "--json=a=b" gives the value "a=b",
    // while "-o=x" stays whole and is refused as unknown.
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    if (name != "-o" && name != "--output" && name != "--json" && name != "--baseline" && name != "--threshold") {
      return base::Failf("unknown option {}", base::Quote(name));
    }
    if (!value) {
      if (i + 1 >= args.size()) return base::Failf("option {} needs a value", name);
      // Moving `i` on keeps the loop from reading the value again as an argument of its own.
      value = args[++i];
    }
    if (value->empty()) return base::Failf("option {} needs a value", name);
    if (name == "-o" || name == "--output") {
      options.html_path = *value;
    } else if (name == "--json") {
      options.json_path = *value;
    } else if (name == "--baseline") {
      options.baseline_dir = *value;
    } else {
      auto threshold = ParseThreshold(*value);
      QUENMAR_RETURN_IF_ERROR(threshold);
      options.threshold = *threshold;
      threshold_given = true;
    }
  }
  if (threshold_given && !options.baseline_dir) return base::Fail("--threshold needs --baseline");
  if (plain.empty()) return base::Fail("no RUN_DIR given");
  if (plain.size() > 1) return base::Failf("one RUN_DIR expected, got {}", plain.size());
  options.run_dir = plain[0];
  return options;
}

}  // namespace quenmar::report
