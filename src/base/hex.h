#pragma once

namespace quenmar::base {

// The digits of lower-case hexadecimal, by value.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

}  // namespace quenmar::base
