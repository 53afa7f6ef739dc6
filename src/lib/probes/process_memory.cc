/*
 * Adds up the resident memory of the monitored processes at each tick. Collect first asks the
 * collector's kept files for a process's statm text and, when they hand out none, opens the
 * process's directory and reads the file itself. Both ways go through ParseResidentPages into one
 * running total in bytes. The first failure ends the tick before the metric is added, so no
 * partial sum is reported.
 */
#include "lib/probes/process_memory.h"

#include <iterator>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.h"
#include "base/numbers.h"
#include "lib/common/add_number.h"
#include "lib/procfs/proc_files.h"

namespace quenmar::lib::probes {
namespace {

const std::uint64_t pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

}  // namespace

std::uint64_t PageSize() { return pageSize; }

base::Result<std::uint64_t> ParseResidentPages(std::string_view statm, std::string_view path) {
  std::uint64_t resident = 0;
  // All six fields are checked although only the second is returned. In "3000 1000 200 10 0 400
  // 0\n" the result is 1000 and the text after the sixth space is not looked at, line feed
  // included.
  for (int field = 0; field < 6; ++field) {
    const auto space = statm.find(' ');
    // Only the sixth field may end the text without a space. "1 2 3\n" runs out at field 2 and is
    // reported as having 3 fields.
    if (space == std::string_view::npos && field < 5) {
      return base::Failf("{} has {} fields, fewer than 6", path, field + 1);
    }
    const std::string_view text = statm.substr(0, space);
    statm.remove_prefix(space == std::string_view::npos ? statm.size() : space + 1);
    std::uint64_t value;
    if (!base::ParseDecimalUnsigned(text, value)) {
      auto parsed = base::ParseUint(text, 10, 64);
      QUENMAR_RETURN_IF_ERROR(parsed);
      value = *parsed;
    }
    if (field == 1) resident = value;
  }
  return resident;
}

ProcessMemoryProbe::ProcessMemoryProbe(std::string root) : root_(std::move(root)) {}

base::Status ProcessMemoryProbe::Init(common::ProbeCollector& collector) { return collector.AddMetric("M_ID"); }

base::Status ProcessMemoryProbe::Shutdown(common::ProbeCollector&) { return base::Ok(); }

base::Status ProcessMemoryProbe::Collect(common::ProbeCollector& collector) {
  std::uint64_t total = 0;
  procfs::ProcFiles& files = collector.Files();
  for (const std::int32_t pid : collector.Env().ProcessPIDs()) {
    if (auto kept = files.ReadProcessFile(root_, pid, procfs::ProcessFile::kStatm)) {
      // A kept file that reads is that of a process still there: its
      // directory is too. The path only names the file in an error.
      auto pages = ParseResidentPages(*kept, {});
      if (!pages) {
        path_.clear();
        fmt::format_to(std::back_inserter(path_), "{}/{}/statm", root_, pid);
        pages = ParseResidentPages(*kept, path_);
        return base::Failf("could not get process memory: {}", pages.error());
      }
      total += *pages * pageSize;
      continue;
    }
    path_.clear();
    fmt::format_to(std::back_inserter(path_), "{}/{}", root_, pid);
    // Opening the directory first tells a process that is gone ("could not find") from a statm
    // that cannot be read ("could not get").
    if (auto dir = base::Open(path_, O_RDONLY | O_DIRECTORY | O_CLOEXEC); !dir) {
      return base::Failf("could not find process memory: {}", dir.error());
    }

    path_.append("/statm");
    auto statm = buffer_.Read(path_);
    if (!statm) return base::Failf("could not get process memory: {}", statm.error());
    auto pages = ParseResidentPages(*statm, path_);
    if (!pages) return base::Failf("could not get process memory: {}", pages.error());
    total += *pages * pageSize;
  }
  // The division is done on integers, so a remainder below 1 KiB is dropped and the decimals come
  // out as zeros.
  common::AddTwoDecimals(collector, "M_ID", static_cast<double>(total / 1024));
  return base::Ok();
}

}  // namespace quenmar::lib::probes
