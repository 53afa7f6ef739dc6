#include "base/duration.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/quote.h"

namespace quenmar::base {
namespace {

// Writes the fraction of v / 10^precision into the tail of buf (".25"),
// without trailing zeros and without a lone point. Returns the new start and
// the integer part.
std::pair<std::size_t, std::uint64_t> FormatFraction(char* buf, std::size_t end, std::uint64_t v, int precision) {
  std::size_t w = end;
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return {w, v};
}

std::size_t FormatInteger(char* buf, std::size_t end, std::uint64_t v) {
  std::size_t w = end;
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  std::array<char, 40> buf;
  std::size_t w = buf.size();
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    int precision = 0;
    buf[--w] = 's';
    if (u < 1'000ULL) {
      buf[--w] = 'n';
    } else if (u < 1'000'000ULL) {
      precision = 3;
      buf[--w] = '\xb5';  // micro sign U+00B5, UTF-8 C2 B5
      buf[--w] = '\xc2';
    } else {
      precision = 6;
      buf[--w] = 'm';
    }
    auto [start, rest] = FormatFraction(buf.data(), w, u, precision);
    w = FormatInteger(buf.data(), start, rest);
  } else {
    buf[--w] = 's';
    auto [start, rest] = FormatFraction(buf.data(), w, u, 9);
    w = FormatInteger(buf.data(), start, rest % 60);
    rest /= 60;
    if (rest > 0) {
      buf[--w] = 'm';
      w = FormatInteger(buf.data(), w, rest % 60);
      rest /= 60;
      if (rest > 0) {
        buf[--w] = 'h';
        w = FormatInteger(buf.data(), w, rest);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf.data() + w, buf.size() - w);
}

namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

std::optional<std::uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xc2\xb5s" /* µs */ || unit == "\xce\xbcs" /* μs */) return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One number of the text, in front of its unit: the whole part, and the
// fraction's digits read as an integer, with 10 to the number of digits kept
// as its scale.
struct Number {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  double scale = 1;
};

// Sign: takes a leading '-' or '+'; true for '-'.
bool TakeSign(std::string_view& text) {
  if (text.empty() || (text[0] != '-' && text[0] != '+')) return false;
  const bool negative = text[0] == '-';
  text.remove_prefix(1);
  return negative;
}

// Whole part: takes the leading digits into `whole`. False when they exceed
// the largest magnitude. `has_digits` tells whether there was any.
bool TakeWhole(std::string_view& text, std::uint64_t& whole, bool& has_digits) {
  std::size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (whole > (kMaxMagnitude - 1) / 10) return false;
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (whole > kMaxMagnitude) return false;
  }
  has_digits = i > 0;
  text.remove_prefix(i);
  return true;
}

// Fraction: takes a '.' and the digits behind it. Digits past what fits
// are read and ignored. `has_digits` tells whether there was any digit.
void TakeFraction(std::string_view& text, Number& number, bool& has_digits) {
  has_digits = false;
  if (text.empty() || text[0] != '.') return;
  text.remove_prefix(1);
  bool overflow = false;
  std::size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (overflow) continue;
    if (number.fraction > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t next = number.fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (next > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    number.fraction = next;
    number.scale *= 10;
  }
  has_digits = i > 0;
  text.remove_prefix(i);
}

// A number: a whole part, a fraction or both. False when there is neither
// or the whole part is too large.
bool TakeNumber(std::string_view& text, Number& number) {
  if (!(text[0] == '.' || IsDigit(text[0]))) return false;
  bool has_whole = false;
  bool has_fraction = false;
  if (!TakeWhole(text, number.whole, has_whole)) return false;
  TakeFraction(text, number, has_fraction);
  return has_whole || has_fraction;
}

// Unit: takes everything up to the next number.
std::string_view TakeUnit(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != '.' && !IsDigit(text[i])) ++i;
  const std::string_view unit = text.substr(0, i);
  text.remove_prefix(i);
  return unit;
}

// Adds the number times `unit` nanoseconds to `total`. False when that
// exceeds the largest magnitude.
bool AddScaled(const Number& number, std::uint64_t unit, std::uint64_t& total) {
  if (number.whole > kMaxMagnitude / unit) return false;
  std::uint64_t value = number.whole * unit;
  if (number.fraction > 0) {
    value +=
        static_cast<std::uint64_t>(static_cast<double>(number.fraction) * (static_cast<double>(unit) / number.scale));
    if (value > kMaxMagnitude) return false;
  }
  total += value;
  return total <= kMaxMagnitude;
}

std::unexpected<Error> InvalidDuration(std::string_view text) { return Fail("invalid duration " + Quote(text)); }

}  // namespace

// An optional sign, then numbers with their units up to the end of the
// text, summed as unsigned magnitudes; the sign is applied last, so the
// magnitude may reach 2^63 for a negative duration only.
Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  const bool negative = TakeSign(text);
  if (text == "0") return Duration(0);
  if (text.empty()) return InvalidDuration(original);

  std::uint64_t total = 0;
  while (!text.empty()) {
    Number number;
    if (!TakeNumber(text, number)) return InvalidDuration(original);
    const std::string_view unit_text = TakeUnit(text);
    if (unit_text.empty()) return Fail("missing unit in duration " + Quote(original));
    const auto unit = UnitNanoseconds(unit_text);
    if (!unit) return Fail("unknown unit " + Quote(unit_text) + " in duration " + Quote(original));
    if (!AddScaled(number, *unit, total)) return InvalidDuration(original);
  }
  if (negative) return Duration(static_cast<std::int64_t>(0 - total));
  if (total > kMaxMagnitude - 1) return InvalidDuration(original);
  return Duration(static_cast<std::int64_t>(total));
}

}  // namespace quenmar::base
