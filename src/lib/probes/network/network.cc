#include "lib/probes/network/network.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "log/log.h"
#include "util/paths.h"

namespace quenmar::lib::probes::network {
namespace {

constexpr std::uint64_t kBadDelta = 3'000'000;

// Adds a number in decimal, formatted without allocating.
template <typename T>
void AddNumber(common::ProbeCollector& collector, std::string_view metric, T value) {
  char buffer[24];
  const auto formatted = fmt::format_to_n(buffer, sizeof buffer, "{}", value);
  (void)collector.Add(metric, std::string_view(buffer, formatted.size));
}

}  // namespace

NetworkProbe::NetworkProbe(std::vector<std::string> application_ids, std::string stats_path)
    : ApplicationIDs(std::move(application_ids)),
      statsPath(stats_path.empty() ? util::TrafficStatsPath() : std::move(stats_path)) {}

base::Status NetworkProbe::Init(common::ProbeCollector& collector) {
  auto file = base::OpenReadOnly(statsPath);
  if (!file) return std::unexpected(file.error());
  networkStatsFile = std::move(*file);
  networkStatsReader.Reset(networkStatsFile.get());
  for (const char* metric : {"D_ID", "D_IN_ID", "D_OUT_ID", "O_DPacket_ID"}) {
    if (base::Status added = collector.AddMetric(metric); !added) return added;
  }
  return base::Ok();
}

base::Status NetworkProbe::Collect(common::ProbeCollector& collector) {
  if (!networkStatsFile.valid()) return base::Fail("could not fseek network stats file: invalid argument");
  if (::lseek(networkStatsFile.get(), 0, SEEK_SET) < 0) {
    return base::Failf("could not fseek network stats file: {}", base::ErrnoText(errno));
  }
  networkStatsReader.Reset(networkStatsFile.get());

  DataStats sum;
  std::string_view line;
  while (networkStatsReader.ReadLine(line)) {
    for (const std::string& id : ApplicationIDs) {
      if (line.find(id) != std::string_view::npos) sum.AddLine(line);
    }
  }

  const DataStats delta = previousStats.ComputeDelta(sum);
  if (delta.DID < kBadDelta) {
    AddNumber(collector, "D_ID", delta.DID);
  } else {
    log::Logf("Bad DID: {}, delta: {}", sum.DID, delta.DID);
  }
  if (delta.RxBytes < kBadDelta) {
    AddNumber(collector, "D_IN_ID", delta.RxBytes);
  } else {
    log::Logf("Bad RxBytes: {}, delta: {}", sum.RxBytes, delta.RxBytes);
  }
  if (delta.TxBytes < kBadDelta) {
    AddNumber(collector, "D_OUT_ID", delta.TxBytes);
  } else {
    log::Logf("Bad TxBytes: {}, delta: {}", sum.TxBytes, delta.TxBytes);
  }
  AddNumber(collector, "O_DPacket_ID", delta.ODPacketsID);
  previousStats = sum;
  return base::Ok();
}

base::Status NetworkProbe::Shutdown(common::ProbeCollector&) {
  if (!networkStatsFile.valid()) return base::Fail("invalid argument");
  networkStatsReader.Reset(-1);
  if (const int error_number = networkStatsFile.Close(); error_number != 0) {
    return std::unexpected(base::PathError("close", statsPath, error_number));
  }
  return base::Ok();
}

}  // namespace quenmar::lib::probes::network
