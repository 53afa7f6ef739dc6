/*
 * Computes the device's used memory from a "meminfo" text and reports it as "M_PL" in KiB. Collect
 * takes the text from the collector's files or, failing that, reads it through its own buffer,
 * then passes it to ParseUsedMemory, which works in bytes. Text that does not parse fails the
 * tick, whereas a file that cannot be read counts as 0.
 */
#include "lib/probes/platform_memory.h"

#include <optional>

#include "base/numbers.h"
#include "lib/common/add_number.h"
#include "lib/procfs/proc_files.h"

namespace quenmar::lib::probes {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";
constexpr std::string_view kUnit = " kB";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  // Blank text must end here: substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

base::Result<std::uint64_t> ParseUsedMemory(std::string_view meminfo, std::string& scratch) {
  std::uint64_t total = 0, free = 0, buffers = 0, cached = 0;
  while (!meminfo.empty()) {
    const auto newline = meminfo.find('\n');
    const std::string_view line = meminfo.substr(0, newline);
    // The last line may lack a line feed; npos + 1 would wrap to 0, remove nothing and loop for
    // ever.
    meminfo.remove_prefix(newline == std::string_view::npos ? meminfo.size() : newline + 1);

    const auto colon = line.find(':');
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    // Every " kB" is cut out, not just a trailing one: "1 kB000 kB" is joined in `scratch` as
    // "1000". `value` then views `scratch`, which stays untouched until the next line.
    if (const auto unit = value.find(kUnit); unit != std::string_view::npos) {
      if (unit + kUnit.size() == value.size()) {
        value.remove_suffix(kUnit.size());
      } else {
        scratch.clear();
        std::string_view rest = value;
        for (auto at = rest.find(kUnit); at != std::string_view::npos; at = rest.find(kUnit)) {
          scratch.append(rest.substr(0, at));
          rest.remove_prefix(at + kUnit.size());
        }
        scratch.append(rest);
        value = scratch;
      }
    }
    std::uint64_t number;
    // Runs before the key is looked at, so a bad number under any key fails the whole text.
    // ParseUint takes what the first parser refuses and supplies the error.
    if (!base::ParseDecimalUnsigned(value, number)) {
      auto parsed = base::ParseUint(value, 10, 64);
      QUENMAR_RETURN_IF_ERROR(parsed);
      number = *parsed;
    }
    if (key == "MemTotal") {
      total = number * 1024;
    } else if (key == "MemFree") {
      free = number * 1024;
    } else if (key == "Buffers") {
      buffers = number * 1024;
    } else if (key == "Cached") {
      cached = number * 1024;
    }
  }
  // A key that never appeared counts as 0, and of a repeated key the last line wins.
  return total - free - buffers - cached;
}

PlatformMemoryProbe::PlatformMemoryProbe(const std::string& root) : meminfo_path_(root + "/meminfo") {}

base::Status PlatformMemoryProbe::Init(common::ProbeCollector& collector) { return collector.AddMetric("M_PL"); }

base::Status PlatformMemoryProbe::Shutdown(common::ProbeCollector&) { return base::Ok(); }

base::Status PlatformMemoryProbe::Collect(common::ProbeCollector& collector) {
  std::uint64_t used = 0;
  std::optional<std::string_view> meminfo = collector.Files().ReadSystemFile(meminfo_path_);
  if (!meminfo) {
    // The read error is dropped on purpose of the result: `meminfo` stays empty and 0 is reported.
    if (auto read = buffer_.Read(meminfo_path_)) meminfo = *read;
  }
  if (meminfo) {
    auto bytes = ParseUsedMemory(*meminfo, scratch_);
    if (!bytes) return base::Failf("could not get platform memory: {}", bytes.error());
    used = *bytes;
  }
  common::AddNumber(collector, "M_PL", used / 1024);
  return base::Ok();
}

}  // namespace quenmar::lib::probes
