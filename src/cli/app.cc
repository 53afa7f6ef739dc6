/*
 * Answers which words select a command, counting the main name and the aliases alike; comparison
 * is exact and case-sensitive.
 */
#include "cli/app.h"

#include <algorithm>

namespace quenmar::cli {

bool Command::HasName(std::string_view word) const {
  return word == name || std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

std::vector<std::string> Command::Names() const {
  std::vector<std::string> names{name};
  names.insert(names.end(), aliases.begin(), aliases.end());
  return names;
}

}  // namespace quenmar::cli
