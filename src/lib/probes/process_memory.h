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

// "M_ID": the resident memory of the monitored processes together, in KiB.
class ProcessMemoryProbe final : public common::Probe {
 public:
  ProcessMemoryProbe();

  base::Status Collect(common::ProbeCollector& collector) override;
  base::Status Init(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "ProcessMemoryProbe"; }
  base::Status Shutdown(common::ProbeCollector& collector) override;

 private:
  // Resident pages from the text of a "statm" file.
  base::Result<std::uint64_t> residentPages(std::string_view statm);

  std::string root_;
  std::string path_;
  FileBuffer buffer_;
};

}  // namespace quenmar::lib::probes
