#pragma once

// The options of one position of the command line (before the command word,
// or after it) and the values read for them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flag.h"

namespace quenmar::cli {

class FlagSet {
 public:
  explicit FlagSet(std::vector<Flag> flags);

  // Reads options from the front of `words`: "-name", "--name", "-name=value",
  // or "-name value" for an option that is not a boolean. Stops at the first
  // word that does not begin with a dash (a lone "-" is such a word) or at
  // "--", which is dropped; the words from there on are Rest(). A failure
  // text names the option with a single dash:
  // "flag provided but not defined: -x", whatever the user wrote.
  base::Status Parse(std::span<const std::string> words);

  // Fails with "Cannot use two forms of the same flag: <alias> <name>" when
  // an option was written under two of its names.
  base::Status CheckTwoForms() const;

  // The plain words left after the options.
  const std::vector<std::string>& Rest() const { return rest_; }

  // The option with this name, or null.
  const Flag* Find(std::string_view name) const;
  // The value of the option with this name (the default when the option was
  // not given), or null when no option has the name.
  const FlagValue* Value(std::string_view name) const;
  // Whether the option with this name was written under this very name.
  bool Seen(std::string_view name) const;

  const std::vector<Flag>& flags() const { return flags_; }

 private:
  std::ptrdiff_t IndexOf(std::string_view name) const;
  base::Status Set(std::size_t index, std::string_view name, std::string_view text);

  std::vector<Flag> flags_;
  std::vector<FlagValue> values_;
  // Per option: a list option whose default has been replaced.
  std::vector<bool> list_started_;
  std::vector<std::string> seen_;
  std::vector<std::string> rest_;
};

}  // namespace quenmar::cli
