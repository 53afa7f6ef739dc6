// traffic_bench: what one reading of a dumpsys traffic source costs the
// agent itself (starting dumpsys, waiting for it, parsing the table), and
// the parse alone, against whatever "dumpsys" the search path finds (the
// simulated device's in bench/traffic.sh).
//
// usage: traffic_bench [-n READINGS] [-s netstats|trafficcontroller] [-u UID]
// Prints one line per figure.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/probes/network/dumpsys_traffic_reader.h"
#include "lib/probes/network/uid_stats_map.h"
#include "util/exec.h"

namespace {

using namespace quenmar;
using namespace std::chrono_literals;

double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void Usage() {
  std::fputs("usage: traffic_bench [-n READINGS] [-s netstats|trafficcontroller] [-u UID]\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int readings = 200;
  std::string service_name = "netstats";
  std::uint32_t uid = 10123;
  for (int opt; (opt = ::getopt(argc, argv, "n:s:u:")) != -1;) {
    switch (opt) {
      case 'n': readings = std::atoi(optarg); break;
      case 's': service_name = optarg; break;
      case 'u': uid = static_cast<std::uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
      default: Usage();
    }
  }
  if (readings <= 0) Usage();
  const auto& service = service_name == "trafficcontroller" ? lib::probes::network::kTrafficControllerService
                                                            : lib::probes::network::kNetstatsService;
  const std::vector<std::uint32_t> uids{uid};

  // The whole reading: start dumpsys, wait for it, parse its table.
  const double self_before = CpuSeconds(RUSAGE_SELF);
  const double children_before = CpuSeconds(RUSAGE_CHILDREN);
  const auto wall_before = std::chrono::steady_clock::now();
  for (int i = 0; i < readings; ++i) {
    auto reading = lib::probes::network::ReadDumpsysTraffic(service, uids, 10s);
    if (!reading) {
      std::fprintf(stderr, "traffic_bench: %s\n", reading.error().message().c_str());
      return 1;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double self = CpuSeconds(RUSAGE_SELF) - self_before;
  const double children = CpuSeconds(RUSAGE_CHILDREN) - children_before;

  // The parse alone, over one captured dump.
  const util::CommandOutput dump = util::SimpleExec("dumpsys", service.args);
  const int parses = 20000;
  const double parse_before = CpuSeconds(RUSAGE_SELF);
  std::uint64_t sink = 0;
  for (int i = 0; i < parses; ++i) {
    auto totals = lib::probes::network::ReadAppUidStatsMap(dump.output, uids);
    sink += totals ? totals->DID : 0;
  }
  const double parse = CpuSeconds(RUSAGE_SELF) - parse_before;

  const double per_reading = self / readings;
  fmt::print("service: dumpsys {} ({} bytes of output)\n", fmt::join(service.args, " "), dump.output.size());
  fmt::print("readings: {}\n", readings);
  fmt::print("wall per reading: {:.0f} us\n", wall / readings * 1e6);
  fmt::print("agent cpu per reading (start, wait, parse): {:.0f} us\n", per_reading * 1e6);
  fmt::print("dumpsys cpu per reading (the simulated tool, not the phone's): {:.0f} us\n", children / readings * 1e6);
  fmt::print("parse alone per reading: {:.1f} us ({:.4f} of the agent's cpu per reading)\n", parse / parses * 1e6,
             parse / parses / per_reading);
  fmt::print("share of one core at the default period of 1s: {:.5f}\n", per_reading / 1.0);
  fmt::print("(checksum {})\n", sink % 10);
  return 0;
}
