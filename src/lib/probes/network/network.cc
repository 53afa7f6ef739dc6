/*
 * Turns counters that only make sense as running totals into the growth per tick. Init settles
 * source_ and stores a first total in previousStats; Collect and Shutdown then branch on source_.
 * Whichever source delivers a new total, addDeltas writes its difference from previousStats and
 * makes it the next reference. The statistics file is read on the calling thread, while dumpsys
 * results are picked up from reader_ without waiting.
 */
#include "lib/probes/network/network.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "base/numbers.h"
#include "lib/common/add_number.h"
#include "log/log.h"
#include "util/paths.h"

namespace quenmar::lib::probes::network {
namespace {

// The limit itself is already bad: 2 999 999 bytes in one interval are written, 3 000 000 are not.
constexpr std::uint64_t kBadDelta = 3'000'000;

// An unset or empty variable leaves `value` alone, so the caller's default stands; a refused text
// does not change it either.
base::Status DurationFromEnvironment(const char* name, base::Duration& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return base::Ok();
  auto parsed = base::ParseDuration(text);
  if (!parsed || *parsed <= base::Duration::zero()) {
    return base::Failf("{}: \"{}\" is not a positive duration such as 1s or 500ms", name, text);
  }
  value = *parsed;
  return base::Ok();
}

// The user ids that read as numbers, for the dumpsys table.
std::vector<std::uint32_t> NumericIDs(const std::vector<std::string>& ids) {
  std::vector<std::uint32_t> numbers;
  for (const std::string& id : ids) {
    std::uint64_t value = 0;
    // Larger numbers are dropped because the cast would turn them into another user's id:
    // 4294967296 would become 0.
    if (base::ParseDecimalUnsigned(id, value) && value <= UINT32_MAX)
      numbers.push_back(static_cast<std::uint32_t>(value));
  }
  return numbers;
}

}  // namespace

base::Result<NetworkProbeOptions> NetworkProbeOptionsFromEnvironment(base::Duration tick_interval) {
  NetworkProbeOptions options;
  options.tick_interval = tick_interval;
  QUENMAR_RETURN_IF_ERROR(DurationFromEnvironment("QUENMAR_TRAFFIC_PERIOD", options.dumpsys_period));
  QUENMAR_RETURN_IF_ERROR(DurationFromEnvironment("QUENMAR_TRAFFIC_TIMEOUT", options.dumpsys_timeout));
  return options;
}

NetworkProbe::NetworkProbe(std::vector<std::string> application_ids, NetworkProbeOptions options)
    : ApplicationIDs(std::move(application_ids)), options_(std::move(options)) {
  if (options_.stats_path.empty()) options_.stats_path = util::TrafficStatsPath();
}

NetworkProbe::~NetworkProbe() = default;

base::Status NetworkProbe::Init(common::ProbeCollector& collector) {
  // Being able to open the file decides for it; a failed first reading does not lead on to
  // dumpsys.
  auto file = base::OpenReadOnly(options_.stats_path);
  if (file) {
    networkStatsFile = std::move(*file);
    return initStatsFile(collector);
  }
  std::string netstats_failure;
  std::string controller_failure;
  // The second service is tried only when the first fails. Each try runs on this thread, so with
  // the default limit of 10 s Init may wait about 20 s.
  if (initDumpsys(TrafficSource::kNetstats, kNetstatsService, netstats_failure) ||
      initDumpsys(TrafficSource::kTrafficController, kTrafficControllerService, controller_failure)) {
    return registerMetrics(collector);
  }
  log::Logf(
      "No network traffic statistics on this device ({}; {}; {}): Android 10 to 12 keep them in netd, which the "
      "shell user may not read. No network columns",
      file.error().message(), netstats_failure, controller_failure);
  return base::Ok();
}

base::Status NetworkProbe::initStatsFile(common::ProbeCollector& collector) {
  source_ = TrafficSource::kStatsFile;
  networkStatsReader.Reset(networkStatsFile.get());
  // Without a baseline previousStats stays at zero, so the first delta is the whole total and is
  // subject to the same bound.
  if (auto baseline = readStatsFile()) {
    previousStats = *baseline;
  } else {
    log::Logf("{}", baseline.error().message());
  }
  return registerMetrics(collector);
}

bool NetworkProbe::initDumpsys(TrafficSource source, const DumpsysTrafficService& service, std::string& failure) {
  std::vector<std::uint32_t> uids = NumericIDs(ApplicationIDs);
  auto baseline = ReadDumpsysTraffic(service, uids, options_.dumpsys_timeout);
  if (!baseline) {
    failure = baseline.error().message();
    return false;
  }
  // Members change only after a successful reading, so a failed try leaves source_ at kNone for
  // the next one.
  source_ = source;
  previousStats = baseline->totals;
  previous_at_ = baseline->at;
  reader_ = std::make_unique<DumpsysTrafficReader>(service, std::move(uids), options_.dumpsys_period,
                                                   options_.dumpsys_timeout);
  log::Logf("Network traffic from {}, read every {}", service.Text(), base::FormatDuration(options_.dumpsys_period));
  return true;
}

base::Status NetworkProbe::registerMetrics(common::ProbeCollector& collector) {
  // Stops at the first refusal and leaves the metrics added before it registered. The names must
  // match those in addDeltas.
  for (const char* metric : {"D_ID", "D_IN_ID", "D_OUT_ID", "O_DPacket_ID"}) {
    if (base::Status added = collector.AddMetric(metric); !added) return added;
  }
  return base::Ok();
}

base::Result<DataStats> NetworkProbe::readStatsFile() {
  if (::lseek(networkStatsFile.get(), 0, SEEK_SET) < 0) {
    return base::Failf("could not fseek network stats file: {}", base::ErrnoText(errno));
  }
  networkStatsReader.Reset(networkStatsFile.get());
  DataStats sum;
  std::string_view line;
  while (networkStatsReader.ReadLine(line)) {
    for (const std::string& id : ApplicationIDs) {
      // A plain substring search over the whole line, adding it once per id found: with ids 10123
      // and 10124, a row of user 10124 that also shows 10123 bytes is added twice.
      if (line.find(id) != std::string_view::npos) sum.AddLine(line);
    }
  }
  return sum;
}

base::Status NetworkProbe::Collect(common::ProbeCollector& collector) {
  switch (source_) {
    case TrafficSource::kNone: return base::Ok();
    case TrafficSource::kStatsFile: {
      if (!networkStatsFile.valid()) return base::Fail("could not fseek network stats file: invalid argument");
      auto sum = readStatsFile();
      QUENMAR_RETURN_IF_ERROR(sum);
      addDeltas(collector, *sum, 1);
      return base::Ok();
    }
    case TrafficSource::kNetstats:
    case TrafficSource::kTrafficController: {
      // No new reading: nothing added, so the row shows 0.
      std::optional<TrafficReading> reading = reader_ ? reader_->TakeNewest() : std::nullopt;
      if (!reading) return base::Ok();
      const auto covered = reading->at - previous_at_;
      // At least one unit, since the next line divides by it.
      const auto interval = std::max(options_.tick_interval, base::Duration(1));
      // Rounds up: 1000 ms covered at a 200 ms tick gives 5 intervals and a bound of 15 000 000
      // bytes, 1001 ms gives 6.
      const auto intervals = (covered + interval - base::Duration(1)) / interval;
      addDeltas(collector, reading->totals, intervals > 1 ? static_cast<std::uint64_t>(intervals) : 1);
      // Moves together with previousStats, which addDeltas has just replaced, so that growth and
      // time cover the same span.
      previous_at_ = reading->at;
      return base::Ok();
    }
  }
  return base::Ok();
}

// The three byte deltas are checked one by one: with 2 000 000 bytes each way in one interval,
// D_ID is left out at 4 000 000 while both directions are written.
void NetworkProbe::addDeltas(common::ProbeCollector& collector, const DataStats& sum, std::uint64_t intervals) {
  const std::uint64_t bad = kBadDelta * intervals;
  // A total that fell wraps to a value near 2^64, so the upper bound catches it as well: 1500
  // after 1800 gives 2^64 - 300.
  const DataStats delta = previousStats.ComputeDelta(sum);
  if (delta.DID < bad) {
    common::AddNumber(collector, "D_ID", delta.DID);
  } else {
    log::Logf("Bad DID: {}, delta: {}", sum.DID, delta.DID);
  }
  if (delta.RxBytes < bad) {
    common::AddNumber(collector, "D_IN_ID", delta.RxBytes);
  } else {
    log::Logf("Bad RxBytes: {}, delta: {}", sum.RxBytes, delta.RxBytes);
  }
  if (delta.TxBytes < bad) {
    common::AddNumber(collector, "D_OUT_ID", delta.TxBytes);
  } else {
    log::Logf("Bad TxBytes: {}, delta: {}", sum.TxBytes, delta.TxBytes);
  }
  // Packet counts are signed and have no bound, so a fall shows as a negative number.
  common::AddNumber(collector, "O_DPacket_ID", delta.ODPacketsID);
  // Done after a bad delta too; otherwise one jump would be measured again at every later reading.
  previousStats = sum;
}

base::Status NetworkProbe::Shutdown(common::ProbeCollector&) {
  switch (source_) {
    case TrafficSource::kNone: return base::Ok();
    case TrafficSource::kNetstats:
    // Destroying the reader joins its thread. A later Collect finds no reader and adds nothing.
    case TrafficSource::kTrafficController: reader_.reset(); return base::Ok();
    case TrafficSource::kStatsFile: break;
  }
  if (!networkStatsFile.valid()) return base::Fail("invalid argument");
  // The reader lets go of the descriptor before it is closed, as its number may be reused.
  networkStatsReader.Reset(-1);
  if (const int error_number = networkStatsFile.Close(); error_number != 0) {
    return std::unexpected(base::PathError("close", options_.stats_path, error_number));
  }
  return base::Ok();
}

}  // namespace quenmar::lib::probes::network
