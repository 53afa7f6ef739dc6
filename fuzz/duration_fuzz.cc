// Durations come from the command line and are written back in help
// screens, log lines and "test.duration". Parsing any text must not
// misbehave, and every duration must read back from its text form.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenmar::base::Duration;
  using quenmar::base::FormatDuration;
  using quenmar::base::ParseDuration;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = ParseDuration(text)) {
    auto again = ParseDuration(FormatDuration(*parsed));
    FUZZ_CHECK(again.has_value() && *again == *parsed);
  }

  std::int64_t raw = 0;
  std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
  const Duration d(raw);
  const std::string formatted = FormatDuration(d);
  auto back = ParseDuration(formatted);
  FUZZ_CHECK(back.has_value() && *back == d);
  return 0;
}
