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
std::pair<std::size_t, std::uint64_t> FormatFraction(char* buf, std::size_t end,
                                                     std::uint64_t v, int precision) {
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

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  auto invalid = [&] { return Fail("time: invalid duration " + Quote(original)); };

  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration(0);
  if (text.empty()) return invalid();

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) return invalid();

    // Whole part.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      if (whole > (kMaxMagnitude - 1) / 10) return invalid();
      whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (whole > kMaxMagnitude) return invalid();
    }
    const bool has_whole = i > 0;
    text.remove_prefix(i);

    // Fraction: digits past what fits are read and ignored.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < text.size() && IsDigit(text[j]); ++j) {
        if (overflow) continue;
        if (fraction > (kMaxMagnitude - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(text[j] - '0');
        if (next > kMaxMagnitude) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      has_fraction = j > 0;
      text.remove_prefix(j);
    }
    if (!has_whole && !has_fraction) return invalid();

    // Unit: everything up to the next number.
    std::size_t k = 0;
    while (k < text.size() && text[k] != '.' && !IsDigit(text[k])) ++k;
    if (k == 0) return Fail("time: missing unit in duration " + Quote(original));
    const std::string_view unit_text = text.substr(0, k);
    text.remove_prefix(k);
    const auto unit = UnitNanoseconds(unit_text);
    if (!unit) {
      return Fail("time: unknown unit " + Quote(unit_text) + " in duration " + Quote(original));
    }

    if (whole > kMaxMagnitude / *unit) return invalid();
    std::uint64_t value = whole * *unit;
    if (fraction > 0) {
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(*unit) / scale));
      if (value > kMaxMagnitude) return invalid();
    }
    total += value;
    if (total > kMaxMagnitude) return invalid();
  }
  if (negative) return Duration(static_cast<std::int64_t>(0 - total));
  if (total > kMaxMagnitude - 1) return invalid();
  return Duration(static_cast<std::int64_t>(total));
}

}  // namespace quenmar::base
