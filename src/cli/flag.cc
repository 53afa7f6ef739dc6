/*
 * Builds option records and turns them into help text. The factory functions fix an option's kind
 * through the type of the default they store, since the kind is read back from the variant's
 * index. DescribeFlag joins the names into one column and adds the default, rendered by
 * DefaultText, to the usage text in the other.
 */
#include "cli/flag.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/quote.h"

namespace quenmar::cli {

bool Flag::HasName(std::string_view name) const { return std::find(names.begin(), names.end(), name) != names.end(); }

Flag BoolFlag(std::vector<std::string> names, std::string usage, bool default_value) {
  return Flag{std::move(names), std::move(usage), default_value};
}

Flag StringFlag(std::vector<std::string> names, std::string usage, std::string default_value) {
  return Flag{std::move(names), std::move(usage), std::move(default_value)};
}

Flag StringListFlag(std::vector<std::string> names, std::string usage, std::vector<std::string> default_value) {
  return Flag{std::move(names), std::move(usage), std::move(default_value)};
}

Flag IntFlag(std::vector<std::string> names, std::string usage, std::int64_t default_value) {
  return Flag{std::move(names), std::move(usage), default_value};
}

Flag DurationFlag(std::vector<std::string> names, std::string usage, base::Duration default_value) {
  return Flag{std::move(names), std::move(usage), default_value};
}

// Being a boolean, it is listed as "--help, -h" with the text "show help (default: false)".
Flag HelpFlag() { return BoolFlag({"help", "h"}, "show help"); }

Flag VersionFlag() { return BoolFlag({"version", "v"}, "print the version"); }

namespace {

// The default as shown after the usage text; empty when nothing is shown.
std::string DefaultText(const FlagValue& value) {
  // The cast holds only while FlagKind and FlagValue keep the same order; otherwise std::get would
  // throw for a mismatched kind.
  switch (static_cast<FlagKind>(value.index())) {
    // A boolean shows its default even when false, whereas an empty text or an empty list shows
    // nothing.
    case FlagKind::kBool: return std::get<bool>(value) ? "true" : "false";
    case FlagKind::kString: {
      const auto& text = std::get<std::string>(value);
      return text.empty() ? std::string() : base::Quote(text);
    }
    case FlagKind::kStringList: {
      std::string joined;
      for (const auto& entry : std::get<std::vector<std::string>>(value)) {
        if (!joined.empty()) joined += ", ";
        base::AppendQuoted(joined, entry);
      }
      return joined;
    }
    case FlagKind::kInt: return fmt::format("{}", std::get<std::int64_t>(value));
    case FlagKind::kDuration: return base::FormatDuration(std::get<base::Duration>(value));
  }
  return {};
}

}  // namespace

OptionColumns DescribeFlag(const Flag& flag) {
  OptionColumns columns;
  const bool takes_value = flag.kind() != FlagKind::kBool;
  for (const auto& name : flag.names) {
    if (!columns.names.empty()) columns.names += ", ";
    // The length picks the dashes, so the names {"timeout", "t"} of a duration become "--timeout
    // value, -t value".
    columns.names += name.size() == 1 ? "-" : "--";
    columns.names += name;
    if (takes_value) columns.names += " value";
  }
  columns.usage = flag.usage;
  const std::string default_text = DefaultText(flag.default_value);
  if (!default_text.empty()) {
    // Without a usage text the column begins with the default itself, not with a blank.
    if (!columns.usage.empty()) columns.usage += ' ';
    columns.usage += "(default: " + default_text + ")";
  }
  return columns;
}

}  // namespace quenmar::cli
