// The kernel's statistics files ("stat", "meminfo", "<pid>/statm",
// "<pid>/stat") are read at every tick, and HOST_PROC can point them at any
// folder. Any content must read without misbehaving; well-formed content
// must give back its figures.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/probes/platform_cpu.h"
#include "lib/probes/platform_memory.h"
#include "lib/probes/process_cpu.h"
#include "lib/probes/process_memory.h"

namespace {

namespace probes = quenmar::lib::probes;

// Tests the parsers of the kernel's statistics text in two ways. Each input is first handed over
// as raw text with the results dropped, so that a crash or a sanitizer report is what fails it.
// The same bytes then supply numbers for well-formed lines, and the parsed figures must equal
// those numbers. The four checks draw from one Input in a fixed order, and scratch outlives a
// single input because both callers of ParseUsedMemory pass it in.
std::string scratch;

// Without a newline, find gives npos and substr returns the whole text, so an unfinished line is
// still tried.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

void CheckRaw(std::string_view text) {
  (void)probes::ParseCPUReading(FirstLine(text));
  (void)probes::ParseSystemStat(FirstLine(text));
  (void)probes::ParseProcessStat(text, "/proc/1/stat");
  (void)probes::ParseResidentPages(text, "/proc/1/statm");
  (void)probes::ParseUsedMemory(text, scratch);
}

void CheckSystemStat(quenmar::fuzz::Input& in) {
  std::int64_t v[10];
  // Ten values near INT64_MAX overflow 64 bits; unsigned addition wraps where signed addition
  // would be undefined.
  std::uint64_t sum = 0;
  std::string line = "cpu ";
  for (auto& value : v) {
    value = static_cast<std::int64_t>(in.Number(INT64_MAX));
    sum += static_cast<std::uint64_t>(value);
    line += fmt::format(" {}", value);
  }
  auto total = probes::ParseSystemStat(line);
  // The total must wrap as the sum does: two fields of INT64_MAX and eight zeros add up to 2^64 -
  // 2, which reads as -2.
  FUZZ_CHECK(total.has_value() && *total == static_cast<std::int64_t>(sum));
  const probes::CPUReading reading = probes::ParseCPUReading(line);
  FUZZ_CHECK(reading.valid);
  // Exact comparison of doubles holds because both sides round the same integer. The first, fourth
  // and last columns are checked, so a shifted column shows.
  FUZZ_CHECK(reading.user == static_cast<double>(v[0]) && reading.idle == static_cast<double>(v[3]) &&
             reading.guest_nice == static_cast<double>(v[9]));
}

void CheckProcessStat(quenmar::fuzz::Input& in) {
  const auto utime = static_cast<std::int64_t>(in.Number(INT64_MAX));
  const auto stime = static_cast<std::int64_t>(in.Number(INT64_MAX));
  const std::uint64_t start = in.Number();
  std::string comm;
  // Maps a byte to '!' (33) up to '~' (126), so a name can hold parentheses: byte 8 becomes ')'.
  // The cast to unsigned char keeps the remainder from going negative.
  for (const char c : in.Bytes(15)) comm.push_back(static_cast<char>('!' + static_cast<unsigned char>(c) % 94));
  const std::string text = fmt::format(
      "4242 ({}) S 1 4242 0 0 -1 4194560 2000 0 3 0 {} {} 0 0 20 0 12 0 {} 1500000000 30000 "
      "18446744073709551615 1 1 0 0 0 0 4612 1 1073775864 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
      comm, utime, stime, start);
  auto times = probes::ParseProcessStat(text, "/proc/4242/stat");
  FUZZ_CHECK(times.has_value());
  FUZZ_CHECK(times->UserTime == utime && times->SystemTime == stime && times->start_time == start);
}

void CheckStatm(quenmar::fuzz::Input& in) {
  std::uint64_t v[7];
  for (auto& value : v) value = in.Number();
  const std::string text = fmt::format("{} {} {} {} {} {} {}\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  auto pages = probes::ParseResidentPages(text, "/proc/4242/statm");
  FUZZ_CHECK(pages.has_value() && *pages == v[1]);
}

void CheckMeminfo(quenmar::fuzz::Input& in) {
  std::uint64_t total = in.Number(), free = in.Number(), buffers = in.Number(), cached = in.Number();
  // Every value of a real file fits in 64 bits once counted in bytes.
  total >>= 10, free >>= 10, buffers >>= 10, cached >>= 10;
  // SwapCached ends in the name of another field and MemAvailable is not part of the sum, so
  // matching the wrong label gives a wrong figure.
  const std::string text = fmt::format(
      "MemTotal:       {} kB\nMemFree:        {} kB\nMemAvailable:    7030532 kB\n"
      "Buffers:        {} kB\nCached:         {} kB\nSwapCached:            0 kB\n"
      "HugePages_Total:       0\nHugepagesize:       2048 kB\n",
      total, free, buffers, cached);
  auto used = probes::ParseUsedMemory(text, scratch);
  FUZZ_CHECK(used.has_value());
  // The parts may exceed the total, and the expected value then wraps: total 1 and free 2, the
  // rest 0, give 2^64 - 1024.
  FUZZ_CHECK(*used == total * 1024 - free * 1024 - buffers * 1024 - cached * 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRaw(std::string_view(reinterpret_cast<const char*>(data), size));
  quenmar::fuzz::Input in(data, size);
  CheckSystemStat(in);
  CheckProcessStat(in);
  CheckStatm(in);
  CheckMeminfo(in);
  return 0;
}
