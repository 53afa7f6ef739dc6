#pragma once

// NetworkProbe: the traffic of the monitored packages' user ids, as the
// growth since the previous reading: "D_ID", "D_IN_ID", "D_OUT_ID" (bytes)
// and "O_DPacket_ID" (packets).
//
// Init chooses the first source that works, once:
//  1. the kernel's per-user-id accounting file (kernels before Android 10's
//     eBPF accounting), re-read at every tick;
//  2. the per-uid table mAppUidStatsMap in "dumpsys netstats" (Android 14
//     and later, and 13 with an updated connectivity module);
//  3. the same table in "dumpsys connectivity trafficcontroller" (13);
//  4. none: Android 10 to 12 keep the table in netd, whose dump the shell
//     user may not open. One line says so; no network columns.
// The dumpsys sources are read by a reader thread of their own (see
// DumpsysTrafficReader); a tick writes the growth since the previous
// reading when a new one has come in, and nothing (0) when none has.
//
// The reading taken by Init is the baseline, so that the first row shows
// the traffic since the start, not since boot.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/files.h"
#include "lib/common/probe.h"
#include "lib/probes/network/data_stats.h"
#include "lib/probes/network/dumpsys_traffic_reader.h"
#include "lib/probes/network/line_reader.h"

namespace quenmar::lib::probes::network {

struct NetworkProbeOptions {
  // The kernel's statistics file; util::TrafficStatsPath() when empty.
  std::string stats_path;
  // The collector's interval: a byte delta is bad from 3 000 000 bytes per
  // interval that the reading covers.
  base::Duration tick_interval = std::chrono::milliseconds(200);
  // How often a dumpsys source is read, and its time limit per call.
  base::Duration dumpsys_period = std::chrono::seconds(1);
  base::Duration dumpsys_timeout = std::chrono::seconds(10);
};

// The options with the dumpsys period and time limit from the environment:
// QUENMAR_TRAFFIC_PERIOD and QUENMAR_TRAFFIC_TIMEOUT, durations such as
// "1s" or "500ms". Fails on a value that is not a positive duration.
base::Result<NetworkProbeOptions> NetworkProbeOptionsFromEnvironment(base::Duration tick_interval);

enum class TrafficSource { kNone, kStatsFile, kNetstats, kTrafficController };

class NetworkProbe : public common::Probe {
 public:
  // `application_ids`: user ids as decimal text, in package order.
  explicit NetworkProbe(std::vector<std::string> application_ids, NetworkProbeOptions options = {});
  ~NetworkProbe() override;

  // Chooses the source, takes the baseline reading and registers the four
  // metrics (none when no source works).
  base::Status Init(common::ProbeCollector& collector) override;
  // Adds the four deltas. A byte delta of 3 000 000 or more per interval
  // covered is logged ("Bad DID: <total>, delta: <delta>") and left out.
  base::Status Collect(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "NetworkProbe"; }
  // Closes the file or stops the reader.
  base::Status Shutdown(common::ProbeCollector& collector) override;

  // The source Init chose.
  TrafficSource Source() const { return source_; }

  // Written once, by the probe assembly.
  std::vector<std::string> ApplicationIDs;

 private:
  base::Status initStatsFile(common::ProbeCollector& collector);
  base::Result<DataStats> readStatsFile();
  bool initDumpsys(TrafficSource source, const DumpsysTrafficService& service, std::string& failure);
  base::Status registerMetrics(common::ProbeCollector& collector);
  void addDeltas(common::ProbeCollector& collector, const DataStats& sum, std::uint64_t intervals);

  NetworkProbeOptions options_;
  TrafficSource source_ = TrafficSource::kNone;
  DataStats previousStats;
  std::chrono::steady_clock::time_point previous_at_;
  base::FileDescriptor networkStatsFile;
  LineReader networkStatsReader{4096};
  std::unique_ptr<DumpsysTrafficReader> reader_;
};

}  // namespace quenmar::lib::probes::network
