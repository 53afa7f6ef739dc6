/*
 * Computes how busy the CPU was between two readings of the first line of a "stat" file. Building
 * a probe takes the first reading if the process has none; each Collect then swaps its new reading
 * for the stored one and reports from the difference. The stored reading is process-wide, so one
 * probe's Collect also moves the starting point of the others.
 */
#include "lib/probes/platform_cpu.h"

#include <charconv>
#include <mutex>

#include "lib/common/add_number.h"
#include "lib/procfs/proc_files.h"

namespace quenmar::lib::probes {
namespace {

// Guards previousReading and firstReadingTaken. It is held only to copy or test them, not while a
// file is read.
constinit std::mutex previousMutex;
constinit CPUReading previousReading;

bool ParseNumber(std::string_view text, double& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Set even when the reading was invalid, so probes made later do not try again.
constinit bool firstReadingTaken = false;

}  // namespace

CPUReading ParseCPUReading(std::string_view firstLine) {
  Fields fields(firstLine);
  std::string_view label;
  if (!fields.Next(label) || !label.starts_with("cpu")) return {};
  CPUReading reading;
  // Slot order is the order of the numbers on the line.
  double* const slots[] = {&reading.user, &reading.nice,    &reading.system, &reading.idle,  &reading.iowait,
                           &reading.irq,  &reading.softirq, &reading.steal,  &reading.guest, &reading.guest_nice};
  std::size_t count = 0;
  std::string_view field;
  // Numbers past the tenth are ignored; with fewer than ten, the remaining counters stay zero.
  while (count < std::size(slots) && fields.Next(field)) {
    if (!ParseNumber(field, *slots[count])) return {};
    ++count;
  }
  if (count < 7) return {};
  reading.valid = true;
  return reading;
}

namespace {

// Takes a reading of "<root>/stat"; a file that cannot be read gives an
// invalid reading.
CPUReading TakeCPUReading(const std::string& root, FileBuffer& buffer) {
  auto line = buffer.ReadFirstLine(root + "/stat");
  if (!line) return {};
  return ParseCPUReading(*line);
}

// Makes a reading of "<root>/stat" taken now the previous one.
void StartFrom(const std::string& root) {
  FileBuffer buffer;
  const CPUReading reading = TakeCPUReading(root, buffer);
  std::lock_guard lock(previousMutex);
  previousReading = reading;
  firstReadingTaken = true;
}

}  // namespace

void ResetPlatformCPUReadingForTesting(const std::string& root) { StartFrom(root); }

void TakeFirstPlatformCPUReading(const std::string& root) {
  {
    // The inner scope releases the lock before StartFrom takes it again; std::mutex is not
    // recursive.
    std::lock_guard lock(previousMutex);
    if (firstReadingTaken) return;
  }
  StartFrom(root);
}

PlatformCPUProbe::PlatformCPUProbe(const std::string& root) : stat_path_(root + "/stat") {
  TakeFirstPlatformCPUReading(root);
}

base::Status PlatformCPUProbe::Init(common::ProbeCollector& collector) { return collector.AddMetric("C_PL"); }

base::Status PlatformCPUProbe::Shutdown(common::ProbeCollector&) { return base::Ok(); }

base::Status PlatformCPUProbe::Collect(common::ProbeCollector& collector) {
  CPUReading current;
  if (auto text = collector.Files().ReadSystemFile(stat_path_)) {
    // Without a line feed, find gives npos and substr keeps the whole text.
    current = ParseCPUReading(text->substr(0, text->find('\n')));
  } else if (auto line = buffer_.ReadFirstLine(stat_path_)) {
    current = ParseCPUReading(*line);
  }
  CPUReading previous;
  {
    // An invalid reading is stored too. After valid, invalid, valid, valid, the second and third
    // collections fail and the fourth reports a value again.
    std::lock_guard lock(previousMutex);
    previous = previousReading;
    previousReading = current;
  }
  if (previous.valid != current.valid) {
    return base::Failf("could not get platform cpu: received two CPU counts: {} != {}", previous.valid ? 1 : 0,
                       current.valid ? 1 : 0);
  }
  if (!current.valid) return base::Fail("could not get platform cpu: received no CPU counts");

  double value;
  const double busyPrevious = previous.Busy(), busyCurrent = current.Busy();
  const double totalPrevious = previous.Total(), totalCurrent = current.Total();
  // The negated comparison also catches NaN and counters that went backwards.
  if (!(busyCurrent > busyPrevious)) {
    value = 0;
  } else if (!(totalCurrent > totalPrevious)) {
    value = 1;
  } else {
    // Busy going from 20 to 50 while the total goes from 100 to 200 gives 100 * 30 / 100 = 30.
    value = 100 * (busyCurrent - busyPrevious) / (totalCurrent - totalPrevious);
  }
  common::AddTwoDecimals(collector, "C_PL", value);
  return base::Ok();
}

}  // namespace quenmar::lib::probes
