/*
 * Parses integers along two routes. ParseInt, ParseUint and Atoi end in ParseUintImpl, which
 * handles bases, prefixes and underscores and explains a failure; the ParseDecimal pair accepts
 * plain decimals and only answers yes or no. On both routes the signed form strips the sign,
 * parses the magnitude as unsigned and then checks it against the signed range, so the lowest
 * negative value needs no special case.
 */
#include "base/numbers.h"

#include <string>

#include "base/quote.h"

namespace quenmar::base {
namespace {

enum class NumError { kSyntax, kRange };

// `what` names the kind of number that was expected ("integer").
std::unexpected<Error> NumFailure(std::string_view what, std::string_view text, NumError kind) {
  return Fail(std::string(what) + " " + Quote(text) + ": " +
              (kind == NumError::kSyntax ? "invalid syntax" : "value out of range"));
}

// Underscores may only separate digits, and only after a base prefix or in
// a literal that base 0 reads as decimal.
bool UnderscoresOk(std::string_view s) {
  // An underscore must follow a digit or prefix and must not come last: "0x_1" passes, "1__0"
  // fails at the second underscore and "1_" at the final check.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char c = static_cast<char>(s[1] | 0x20);
    if (c == 'b' || c == 'o' || c == 'x') {
      hex = c == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// `s` is the part still to be read; `original` keeps the sign and prefix for the failure text and
// the underscore check. ParseUint passes its text as both, so a sign is a syntax error there.
Result<std::uint64_t> ParseUintImpl(std::string_view what, std::string_view original, std::string_view s, int base,
                                    int bit_size) {
  if (s.empty()) return NumFailure(what, original, NumError::kSyntax);
  // Remembered because `base` is overwritten below, and underscores are allowed only when the
  // caller passed 0.
  const bool base0 = base == 0;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      const char c = s.size() >= 2 ? static_cast<char>(s[1] | 0x20) : '\0';
      // Three characters are required so that a digit follows the prefix. A bare "0x" falls to the
      // octal branch, where 'x' is refused as a digit.
      if (s.size() >= 3 && c == 'b') {
        base = 2, s.remove_prefix(2);
      } else if (s.size() >= 3 && c == 'o') {
        base = 8, s.remove_prefix(2);
      } else if (s.size() >= 3 && c == 'x') {
        base = 16, s.remove_prefix(2);
      } else {
        base = 8, s.remove_prefix(1);
        // The text was a plain "0", whose only digit was taken as the octal prefix.
        if (s.empty()) return std::uint64_t{0};
      }
    }
  }
  if (base < 2 || base > 36) return NumFailure(what, original, NumError::kSyntax);
  if (bit_size == 0) bit_size = 64;
  const std::uint64_t max_value = bit_size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit_size) - 1;
  // The smallest `n` whose product with the base overflows 64 bits; for base 10 it is
  // 1844674407370955162.
  const std::uint64_t cutoff = ~std::uint64_t{0} / static_cast<std::uint64_t>(base) + 1;

  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned digit;
    const char lower = static_cast<char>(c | 0x20);
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower >= 'a' && lower <= 'z') {
      digit = static_cast<unsigned>(lower - 'a' + 10);
    } else {
      return NumFailure(what, original, NumError::kSyntax);
    }
    if (digit >= static_cast<unsigned>(base)) return NumFailure(what, original, NumError::kSyntax);
    if (n >= cutoff) return NumFailure(what, original, NumError::kRange);
    n *= static_cast<std::uint64_t>(base);
    const std::uint64_t next = n + digit;
    // The first test catches a wrapped addition, the second a narrower width: with 8 bits, "256"
    // reaches 250 + 6, above 255.
    if (next < n || next > max_value) return NumFailure(what, original, NumError::kRange);
    n = next;
  }
  // Needs the original text, since the prefix counts as something an underscore may follow.
  if (underscores && !UnderscoresOk(original)) return NumFailure(what, original, NumError::kSyntax);
  return n;
}

Result<std::int64_t> ParseIntImpl(std::string_view what, std::string_view text, int base, int bit_size) {
  if (text.empty()) return NumFailure(what, text, NumError::kSyntax);
  std::string_view s = text;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto magnitude = ParseUintImpl(what, text, s, base, bit_size);
  QUENMAR_RETURN_IF_ERROR(magnitude);
  if (bit_size == 0) bit_size = 64;
  // For 32 bits this is 2147483648, a magnitude allowed only with a minus sign.
  const std::uint64_t cutoff = std::uint64_t{1} << (bit_size - 1);
  if (!negative && *magnitude >= cutoff) return NumFailure(what, text, NumError::kRange);
  if (negative && *magnitude > cutoff) return NumFailure(what, text, NumError::kRange);
  // Negating while still unsigned is well defined; for a magnitude of 2^63 it gives the bits of
  // INT64_MIN, which a signed negation could not reach without overflow.
  return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

}  // namespace

Result<std::int64_t> ParseInt(std::string_view text, int base, int bit_size) {
  return ParseIntImpl("integer", text, base, bit_size);
}

Result<std::uint64_t> ParseUint(std::string_view text, int base, int bit_size) {
  return ParseUintImpl("unsigned integer", text, text, base, bit_size);
}

Result<std::int64_t> Atoi(std::string_view text) { return ParseInt(text, 10, 64); }

// `value` is written only on success, so a caller's earlier value survives a refusal.
bool ParseDecimalUnsigned(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying that n * 10 + digit still fits. With n at 1844674407370955161, a 5
    // is accepted and a 6 refused.
    if (n > (~std::uint64_t{0} - digit) / 10) return false;
    n = n * 10 + digit;
  }
  value = n;
  return true;
}

bool ParseDecimal(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude;
  // Refuses an empty rest or a second sign, so "-" and "--1" fail here.
  if (!ParseDecimalUnsigned(text, magnitude)) return false;
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (negative ? magnitude > limit : magnitude >= limit) return false;
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace quenmar::base
