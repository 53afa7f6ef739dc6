/*
 * Turns CPU counters into "C_ID", the mean share of the device's CPU time that the listed
 * processes used since the last computed tick. Each Collect reads the device total, then each
 * process's counters, and compares both with the values kept from before. The parse functions work
 * on plain text, while the read methods choose between text kept by ProcFiles and a read through
 * the probe's own buffer. The kept total is replaced only once every process has been read.
 */
#include "lib/probes/process_cpu.h"

#include <iterator>

#include <fmt/format.h>

#include "base/numbers.h"
#include "lib/common/add_number.h"

namespace quenmar::lib::probes {
namespace {

base::Result<std::int64_t> ParseCounter(std::string_view text) {
  std::int64_t value;
  // The second parser runs only when the first refuses the text, and supplies the error message.
  if (base::ParseDecimal(text, value)) return value;
  return base::ParseInt(text, 10, 64);
}

}  // namespace

base::Result<std::int64_t> ParseSystemStat(std::string_view firstLine) {
  Fields fields(firstLine);
  std::string_view field;
  fields.Next(field);     // the label
  std::uint64_t sum = 0;  // wraps instead of overflowing
  while (fields.Next(field)) {
    auto value = ParseCounter(field);
    QUENMAR_RETURN_IF_ERROR(value);
    sum += static_cast<std::uint64_t>(*value);
  }
  return static_cast<std::int64_t>(sum);
}

base::Result<ProcessTimes> ParseProcessStat(std::string_view content, std::string_view path) {
  ProcessTimes times;
  Fields fields(content);
  std::string_view field;
  int number = 0;
  // Stops at field 22, the last one needed. A text with 15 to 21 fields is accepted and leaves
  // start_time at 0.
  while (number < 22 && fields.Next(field)) {
    ++number;
    if (number == 14 || number == 15) {
      auto value = ParseCounter(field);
      QUENMAR_RETURN_IF_ERROR(value);
      (number == 14 ? times.UserTime : times.SystemTime) = *value;
    } else if (number == 22) {
      std::uint64_t start;
      // Parsed into a local, so a start time that does not parse leaves 0 instead of failing the
      // process.
      if (base::ParseDecimalUnsigned(field, start)) times.start_time = start;
    }
  }
  if (number < 15) return base::Failf("{} has {} fields, fewer than 15", path, number);
  return times;
}

// stat_path_ is built from the member, as `procRoot` has been moved from by then; this relies on
// proc_root_ being declared first.
ProcessCPUProbe::ProcessCPUProbe(std::string procRoot)
    : proc_root_(std::move(procRoot)), stat_path_(proc_root_ + "/stat") {}

base::Status ProcessCPUProbe::Init(common::ProbeCollector& collector) {
  oldProcessesTimes.clear();
  return collector.AddMetric("C_ID");
}

base::Status ProcessCPUProbe::Shutdown(common::ProbeCollector&) { return base::Ok(); }

base::Result<std::int64_t> ProcessCPUProbe::readSystemStat(procfs::ProcFiles& files) {
  std::string_view line;
  if (auto text = files.ReadSystemFile(stat_path_)) {
    line = text->substr(0, text->find('\n'));
  } else {
    auto read = buffer_.ReadFirstLine(stat_path_);
    QUENMAR_RETURN_IF_ERROR(read);
    line = *read;
  }
  // Without this check an empty line would parse as a total of 0.
  if (line.empty()) return base::Failf("no line in {}", stat_path_);
  return ParseSystemStat(line);
}

base::Result<ProcessTimes> ProcessCPUProbe::readProcessStat(procfs::ProcFiles& files, std::int32_t pid) {
  auto statPath = [&]() -> const std::string& {
    path_.clear();
    fmt::format_to(std::back_inserter(path_), "{}/{}/stat", proc_root_, pid);
    return path_;
  };
  if (auto kept = files.ReadProcessFile(proc_root_, pid, procfs::ProcessFile::kStat)) {
    // The path only names the file in an error: not formatted on the way
    // that succeeds at every tick.
    auto times = ParseProcessStat(*kept, {});
    if (times) return times;
    // Parses a second time only to get the failure with the file's name in it.
    return ParseProcessStat(*kept, statPath());
  }
  auto content = buffer_.Read(statPath());
  QUENMAR_RETURN_IF_ERROR(content);
  // path_ still holds the name that statPath() formatted for the read above.
  return ParseProcessStat(*content, path_);
}

base::Status ProcessCPUProbe::Collect(common::ProbeCollector& collector) {
  procfs::ProcFiles& files = collector.Files();
  auto total = readSystemStat(files);
  if (!total) return base::Failf("could not get platform cpu: {}", total.error());
  // No CPU time has passed: nothing is reported and the kept counters stay, so the next tick
  // covers the whole span. It also keeps `elapsed` from being 0 in the division below.
  if (*total == oldTotalCPUTime) return base::Ok();

  const std::int64_t elapsed = *total - oldTotalCPUTime;
  double sum = 0;
  const auto pids = collector.Env().ProcessPIDs();
  ++tick_;
  for (const std::int32_t pid : pids) {
    auto times = readProcessStat(files, pid);
    // Leaves oldTotalCPUTime as it was, though processes read earlier in this loop already have
    // their new counters stored.
    if (!times) return base::Failf("could not find process: {}", times.error());
    auto [entry, inserted] = oldProcessesTimes.try_emplace(pid, Tracked{*times, tick_});
    if (!inserted) {
      // The same process as last time, not a new one under a reused id.
      if (entry->second.times.start_time == times->start_time) {
        // Integer division truncates each share before the sum: 29 ticks of 1000 give 2900 / 1000
        // = 2. Multiplying first matters, as 29 / 1000 would be 0.
        sum += static_cast<double>((times->Total() - entry->second.times.Total()) * 100 / elapsed);
      }
      // Stored at once, so a pid listed twice is compared the second time with the counters just
      // read.
      entry->second = {*times, tick_};
    }
  }
  oldTotalCPUTime = *total;
  std::erase_if(oldProcessesTimes, [this](const auto& entry) { return entry.second.tick != tick_; });

  // Processes seen for the first time add no share but still count here: shares of 10 and 0 give
  // 5.00. An empty list divides by 1 and reports 0.00.
  const double n = pids.empty() ? 1.0 : static_cast<double>(pids.size());
  common::AddTwoDecimals(collector, "C_ID", sum / n);
  return base::Ok();
}

}  // namespace quenmar::lib::probes
