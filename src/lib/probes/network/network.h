#pragma once

// NetworkProbe: the traffic of the monitored packages' user ids, from the
// kernel's per-user-id accounting file, as the growth since the previous
// tick: "D_ID", "D_IN_ID", "D_OUT_ID" (bytes) and "O_DPacket_ID" (packets).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "lib/common/probe.h"
#include "lib/probes/network/data_stats.h"
#include "lib/probes/network/line_reader.h"

namespace quenmar::lib::probes::network {

class NetworkProbe : public common::Probe {
 public:
  // `application_ids`: user ids as decimal text, in package order.
  // `stats_path`: the statistics file; util::TrafficStatsPath() by default.
  explicit NetworkProbe(std::vector<std::string> application_ids, std::string stats_path = "");

  // Opens the statistics file once and registers the four metrics.
  base::Status Init(common::ProbeCollector& collector) override;
  // Re-reads the file from its start and adds the four deltas. A byte delta
  // of 3 000 000 or more is logged ("Bad DID: <total>, delta: <delta>") and
  // left out.
  base::Status Collect(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "NetworkProbe"; }
  // Closes the file.
  base::Status Shutdown(common::ProbeCollector& collector) override;

  std::vector<std::string> ApplicationIDs;

 private:
  std::string statsPath;
  DataStats previousStats;
  base::FileDescriptor networkStatsFile;
  LineReader networkStatsReader{4096};
};

}  // namespace quenmar::lib::probes::network
