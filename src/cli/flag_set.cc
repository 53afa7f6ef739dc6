/*
 * Reads options from the front of a word list into typed values. The constructor gives each option
 * its default; Parse then splits a word into name and value, finds the option by any of its names
 * and lets Set convert the text by kind. The vectors flags_, values_ and list_started_ share one
 * index, while seen_ holds names as written. CheckTwoForms works on those names, so it has
 * something to report only after Parse.
 */
#include "cli/flag_set.h"

#include <algorithm>
#include <utility>

#include "base/numbers.h"
#include "base/quote.h"

namespace quenmar::cli {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Leaves `value` untouched when the text is none of the listed spellings; "tRUE" or "yes" is
// refused.
bool ParseBool(std::string_view text, bool& value) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    value = true;
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    value = false;
    return true;
  }
  return false;
}

std::unexpected<base::Error> InvalidValue(std::string_view text, std::string_view name, std::string_view reason) {
  return base::Fail("invalid value " + base::Quote(text) + " for flag -" + std::string(name) + ": " +
                    std::string(reason));
}

}  // namespace

FlagSet::FlagSet(std::vector<Flag> flags) : flags_(std::move(flags)) {
  values_.reserve(flags_.size());
  for (const auto& flag : flags_) values_.push_back(flag.default_value);
  list_started_.assign(flags_.size(), false);
}

// Searches in declaration order, so the first option wins if two share a name; -1 means none.
std::ptrdiff_t FlagSet::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    if (flags_[i].HasName(name)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

const Flag* FlagSet::Find(std::string_view name) const {
  const auto index = IndexOf(name);
  return index < 0 ? nullptr : &flags_[static_cast<std::size_t>(index)];
}

// The pointer leads into values_, so a later Parse on this set changes what it shows.
const FlagValue* FlagSet::Value(std::string_view name) const {
  const auto index = IndexOf(name);
  return index < 0 ? nullptr : &values_[static_cast<std::size_t>(index)];
}

bool FlagSet::Seen(std::string_view name) const { return std::find(seen_.begin(), seen_.end(), name) != seen_.end(); }

base::Status FlagSet::Set(std::size_t index, std::string_view name, std::string_view text) {
  FlagValue& value = values_[index];
  switch (flags_[index].kind()) {
    case FlagKind::kBool:
      if (!ParseBool(text, std::get<bool>(value))) {
        return base::Fail("invalid boolean value " + base::Quote(text) + " for -" + std::string(name) + ": " +
                          std::string(kParseError));
      }
      break;
    case FlagKind::kString: std::get<std::string>(value).assign(text); break;
    case FlagKind::kStringList: {
      auto& list = std::get<std::vector<std::string>>(value);
      // With the default {"one", "two"}, the words "-p a -p b" clear the list once and leave {"a",
      // "b"}. Without the mark, the second occurrence would clear the first.
      if (!list_started_[index]) {
        list.clear();
        list_started_[index] = true;
      }
      list.emplace_back(text);
      break;
    }
    case FlagKind::kInt: {
      // Base 0 takes the base from the prefix: "0x1f" is 31 and "017" is 15.
      auto parsed = base::ParseInt(text, 0, 64);
      if (!parsed) {
        // The two failures are told apart by the end of the message alone, so kRangeError must
        // stay in step with the wording of base::ParseInt.
        const bool range = parsed.error().message().ends_with(kRangeError);
        return InvalidValue(text, name, range ? kRangeError : kParseError);
      }
      std::get<std::int64_t>(value) = *parsed;
      break;
    }
    case FlagKind::kDuration: {
      auto parsed = base::ParseDuration(text);
      if (!parsed) return InvalidValue(text, name, kParseError);
      std::get<base::Duration>(value) = *parsed;
      break;
    }
  }
  return base::Ok();
}

base::Status FlagSet::Parse(std::span<const std::string> words) {
  std::size_t next = 0;
  while (next < words.size()) {
    const std::string& word = words[next];
    // The size test comes first because word[1] is read below; it also makes an empty word end the
    // options.
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = 1;
    if (word[1] == '-') {
      if (word.size() == 2) {
        // Steps past "--" so that it does not reach rest_.
        ++next;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(word).substr(dashes);
    // A third dash or a missing name, as in "---check" or "--=x", is an error and not a plain
    // word.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return base::Fail("bad flag syntax: " + word);
    }
    ++next;

    bool has_value = false;
    std::string_view value;
    // Splits at the first equals sign, so "mode=a=b" gives "mode" and "a=b". The value is cut out
    // before the name is shortened, as both are views of the same text.
    if (const auto equal = name.find('=', 1); equal != std::string_view::npos) {
      value = name.substr(equal + 1);
      name = name.substr(0, equal);
      has_value = true;
    }

    const auto index = IndexOf(name);
    if (index < 0) return base::Fail("flag provided but not defined: -" + std::string(name));
    const auto i = static_cast<std::size_t>(index);

    if (flags_[i].kind() == FlagKind::kBool && !has_value) {
      value = "true";
    } else if (!has_value) {
      if (next == words.size()) return base::Fail("flag needs an argument: -" + std::string(name));
      // The index already stands behind the option word, so the following word is taken whatever
      // it looks like, even "--".
      value = words[next++];
    }
    if (auto set = Set(i, name, value); !set) return set;
    // Keeps the name as written, once: "-t" records "t" and not "timeout". A failed Set returns
    // before this.
    if (!Seen(name)) seen_.emplace_back(name);
  }
  // Reached only on success; rest_ is replaced here, while values_ and seen_ carry over from an
  // earlier Parse.
  rest_.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  return base::Ok();
}

base::Status FlagSet::CheckTwoForms() const {
  for (const auto& flag : flags_) {
    const std::string* first = nullptr;
    // Walks the names in declared order, so the message does not depend on the order of writing:
    // {"probe", "p"} always reports "p probe".
    for (const auto& name : flag.names) {
      if (!Seen(name)) continue;
      if (first != nullptr) {
        return base::Fail("Cannot use two forms of the same flag: " + name + " " + *first);
      }
      first = &name;
    }
  }
  return base::Ok();
}

}  // namespace quenmar::cli
