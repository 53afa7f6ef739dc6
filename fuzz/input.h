#pragma once

// Takes typed values from the front of a fuzzer's input, so that one input
// can describe a well-formed text as well as raw bytes. Past the end every
// value is zero or empty.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quenmar::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  bool Bool() { return (Byte() & 1) != 0; }

  std::uint64_t U64() {
    std::uint64_t value = 0;
    const std::size_t n = rest_.size() < sizeof value ? rest_.size() : sizeof value;
    std::memcpy(&value, rest_.data(), n);
    rest_.remove_prefix(n);
    return value;
  }

  // A value in [0, bound], often small: a byte picks how many of its bits
  // the full value keeps.
  std::uint64_t Number(std::uint64_t bound = UINT64_MAX) {
    const unsigned bits = Byte() % 65;
    std::uint64_t value = U64();
    if (bits < 64) value &= (std::uint64_t{1} << bits) - 1;
    return bound == UINT64_MAX ? value : value % (bound + 1);
  }

  // Up to `max` bytes, the length taken from one byte.
  std::string_view Bytes(std::size_t max) {
    std::size_t n = Byte();
    if (n > max) n = max;
    if (n > rest_.size()) n = rest_.size();
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view rest_;
};

}  // namespace quenmar::fuzz
