#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/probes/proc_file.h"

namespace quenmar::lib::probes {

// The system's memory page size in bytes, read once when the program starts.
std::uint64_t PageSize();

// Resident pages from the text of a "statm" file: its first six fields,
// split at single spaces, must be unsigned decimal numbers; the second one
// is the resident set size. `path` names the file in failures.
base::Result<std::uint64_t> ParseResidentPages(std::string_view statm, std::string_view path);

// "M_ID": the resident memory of the monitored processes together, in KiB.
class ProcessMemoryProbe final : public common::Probe {
 public:
  // Reads "<root>/<pid>/statm".
  explicit ProcessMemoryProbe(std::string root);

  base::Status Collect(common::ProbeCollector& collector) override;
  base::Status Init(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "ProcessMemoryProbe"; }
  base::Status Shutdown(common::ProbeCollector& collector) override;

 private:
  std::string root_;
  std::string path_;
  FileBuffer buffer_;
};

}  // namespace quenmar::lib::probes
