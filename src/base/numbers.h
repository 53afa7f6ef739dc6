#pragma once

// Integer parsing. A failure names the kind of number, the text and the
// reason: `integer "1.5": invalid syntax`, `unsigned integer "-1": invalid
// syntax`, `integer "99999999999999999999": value out of range`. Parsing
// allocates only when it fails.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace quenmar::base {

// An optional sign and digits of `base`; base 0 takes the base from the
// prefix (0x, 0o, 0b, or a leading 0 for octal) and allows underscores
// between digits. The value must fit in `bit_size` bits.
Result<std::int64_t> ParseInt(std::string_view text, int base = 10, int bit_size = 64);
Result<std::uint64_t> ParseUint(std::string_view text, int base = 10, int bit_size = 64);

// ParseInt(text, 10, 64).
Result<std::int64_t> Atoi(std::string_view text);

// Fast paths for hot loops: the whole of `text` must be decimal digits
// (ParseDecimal: an optional sign first). No allocation, no message.
bool ParseDecimalUnsigned(std::string_view text, std::uint64_t& value);
bool ParseDecimal(std::string_view text, std::int64_t& value);

}  // namespace quenmar::base
