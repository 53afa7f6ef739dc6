#pragma once

// Options as the parser knows them: names, usage text, kind and default.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"

namespace quenmar::cli {

// The value of an option; the alternative in use is the option's kind.
using FlagValue = std::variant<bool, std::string, std::vector<std::string>, std::int64_t, base::Duration>;

// In the order of the alternatives of FlagValue.
enum class FlagKind { kBool, kString, kStringList, kInt, kDuration };

struct Flag {
  // The main name first, then the aliases; written with one or two dashes.
  std::vector<std::string> names;
  std::string usage;
  // Holds the option's kind as well as its default.
  FlagValue default_value;

  const std::string& name() const { return names.front(); }
  FlagKind kind() const { return static_cast<FlagKind>(default_value.index()); }
  bool HasName(std::string_view name) const;
};

// A boolean takes a value only as "--name=value"; written bare it is true.
Flag BoolFlag(std::vector<std::string> names, std::string usage, bool default_value = false);
Flag StringFlag(std::vector<std::string> names, std::string usage, std::string default_value = {});
// Repeatable: each occurrence adds one value; the first one drops the default.
Flag StringListFlag(std::vector<std::string> names, std::string usage, std::vector<std::string> default_value = {});
// Decimal, or with a base prefix (0x, 0o, 0b, leading 0).
Flag IntFlag(std::vector<std::string> names, std::string usage, std::int64_t default_value = 0);
// "30m", "1h2m3.5s", "200ms".
Flag DurationFlag(std::vector<std::string> names, std::string usage, base::Duration default_value = base::Duration(0));

// The parser's own options.
Flag HelpFlag();
Flag VersionFlag();

// The two columns of an option's line on a help screen:
// "--interval value, -i value" and "Measure interval (default: 200ms)".
struct OptionColumns {
  std::string names;
  std::string usage;
};
OptionColumns DescribeFlag(const Flag& flag);

}  // namespace quenmar::cli
