#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::lib::collector {

// The row of the tick in progress: one value slot per column of the results
// file, and the names added this tick that no column has (accepted, never
// written). Its buffers are kept from one tick to the next.
class TickRow {
 public:
  // Adds a slot for one more column, at the end.
  void AddColumn() {
    values_.emplace_back();
    has_value_.push_back(false);
  }

  // Starts a new tick: no value anywhere.
  void Clear();

  // Sets the value of `column`; false, leaving the first value, when it has
  // one already this tick.
  bool Set(std::size_t column, std::string_view value);

  // Records a name that no column has; false when it was recorded already
  // this tick.
  bool SetUnregistered(std::string_view metric);

  // The CSV line: the values in column order separated by ",", "0" for a
  // column without a value or with an empty one, then "\n". Valid until the
  // next call.
  std::string_view Format();

 private:
  std::vector<std::string> values_;
  std::vector<bool> has_value_;
  std::vector<std::string> unregistered_;
  std::size_t unregistered_count_ = 0;
  std::string line_;
};

}  // namespace quenmar::lib::collector
