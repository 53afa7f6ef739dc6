/*
 * What belongs to the current tick is decided by flags and a counter, not by the strings. Clear
 * resets just these, and the setters overwrite old text in place.
 */
#include "lib/collector/tick_row.h"

#include <algorithm>

namespace quenmar::lib::collector {

void TickRow::Clear() {
  std::fill(has_value_.begin(), has_value_.end(), false);
  unregistered_count_ = 0;
}

bool TickRow::Set(std::size_t column, std::string_view value) {
  if (has_value_[column]) return false;
  values_[column].assign(value);
  has_value_[column] = true;
  return true;
}

bool TickRow::SetUnregistered(std::string_view metric) {
  const auto begin = unregistered_.begin();
  // Entries past the count are left from earlier ticks; searching them would refuse a name on its
  // first use this tick.
  const auto end = begin + static_cast<std::ptrdiff_t>(unregistered_count_);
  if (std::find(begin, end, metric) != end) return false;
  if (unregistered_count_ == unregistered_.size()) unregistered_.emplace_back();
  unregistered_[unregistered_count_++].assign(metric);
  return true;
}

std::string_view TickRow::Format() {
  line_.clear();
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) line_ += ',';
    if (has_value_[i] && !values_[i].empty()) {
      line_ += values_[i];
    } else {
      line_ += '0';
    }
  }
  line_ += '\n';
  return line_;
}

}  // namespace quenmar::lib::collector
