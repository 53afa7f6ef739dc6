#pragma once

// Adding a number to the tick in progress, formatted on the stack.

#include <concepts>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "lib/common/probe.h"

namespace quenmar::lib::common {

// Adds `value` in decimal, as "-42". A refused Add (a second value of one
// name in a tick) keeps the first value, as the contract says: it is not
// reported.
template <std::integral T>
void AddNumber(ProbeCollector& collector, std::string_view metric, T value) {
  char text[24];  // the longest 64-bit number has 20 digits and a sign
  const auto formatted = fmt::format_to_n(text, sizeof text, "{}", value);
  (void)collector.Add(metric, std::string_view(text, formatted.size));
}

// Adds `value` with two decimals, as "12.50".
inline void AddTwoDecimals(ProbeCollector& collector, std::string_view metric, double value) {
  fmt::memory_buffer text;  // room on the stack for any usual value
  fmt::format_to(std::back_inserter(text), "{:.2f}", value);
  (void)collector.Add(metric, std::string_view(text.data(), text.size()));
}

}  // namespace quenmar::lib::common
