#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/probes/proc_file.h"

namespace quenmar::lib::probes {

// The used memory in bytes, MemTotal - MemFree - Buffers - Cached, from a
// "meminfo" text. `scratch` holds a value whose unit sits inside it; its
// capacity is kept for the next call.
base::Result<std::uint64_t> ParseUsedMemory(std::string_view meminfo, std::string& scratch);

// "M_PL": the device's memory in use, MemTotal - MemFree - Buffers -
// Cached, in KiB.
class PlatformMemoryProbe final : public common::Probe {
 public:
  // Reads "<root>/meminfo".
  explicit PlatformMemoryProbe(const std::string& root);

  base::Status Collect(common::ProbeCollector& collector) override;
  base::Status Init(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "PlatformMemoryProbe"; }
  base::Status Shutdown(common::ProbeCollector& collector) override;

 private:
  std::string meminfo_path_;
  FileBuffer buffer_;
  std::string scratch_;
};

}  // namespace quenmar::lib::probes
