#pragma once

// Reads the per-uid traffic table from a "dumpsys" service on a thread of
// its own, every `Period`, so that the sampling thread never waits for a
// dump. A dump costs the phone far more than a file read (the platform
// builds it under the lock that its own statistics poll takes), hence one
// call at a time and a period of a second by default.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "lib/probes/network/data_stats.h"
#include "runtime/channel.h"

namespace quenmar::lib::probes::network {

// One dumpsys service that shows the table: the arguments after "dumpsys".
struct DumpsysTrafficService {
  std::vector<std::string> args;

  // The command as logs name it: "dumpsys netstats".
  std::string Text() const {
    std::string text = "dumpsys";
    for (const std::string& arg : args) text.append(" ").append(arg);
    return text;
  }
};

inline const DumpsysTrafficService kNetstatsService{{"netstats"}};
inline const DumpsysTrafficService kTrafficControllerService{{"connectivity", "trafficcontroller"}};

struct TrafficReading {
  DataStats totals;
  std::chrono::steady_clock::time_point at;
};

// Runs the service once, within `timeout`. Fails with the command's failure,
// or with "no mAppUidStatsMap in the output of dumpsys ..." when the dump
// lacks the table.
base::Result<TrafficReading> ReadDumpsysTraffic(const DumpsysTrafficService& service,
                                                const std::vector<std::uint32_t>& uids, base::Duration timeout);

class DumpsysTrafficReader {
 public:
  // Starts reading at once: the first call is due one `period` from now.
  DumpsysTrafficReader(DumpsysTrafficService service, std::vector<std::uint32_t> uids, base::Duration period,
                       base::Duration timeout);
  // Stops, ending a call in progress.
  ~DumpsysTrafficReader();
  DumpsysTrafficReader(const DumpsysTrafficReader&) = delete;
  DumpsysTrafficReader& operator=(const DumpsysTrafficReader&) = delete;

  // The newest reading since the previous call, if one came in. Never
  // waits.
  std::optional<TrafficReading> TakeNewest();

 private:
  void run();
  void readOnce();

  const DumpsysTrafficService service_;
  const std::vector<std::uint32_t> uids_;
  const base::Duration period_;
  const base::Duration timeout_;
  // Holds the newest reading; the reader replaces one nobody took.
  runtime::Channel<TrafficReading> newest_{1};
  // Set before a stop request is sent; the request also ends a dumpsys
  // call in progress.
  std::atomic<bool> stopping_{false};
  runtime::Channel<int> stop_{1};
  // The last failure logged, so that a failure that repeats is logged once.
  std::string last_failure_;
  std::thread thread_;
};

}  // namespace quenmar::lib::probes::network
