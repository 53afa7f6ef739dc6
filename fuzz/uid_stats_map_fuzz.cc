// The per-uid traffic table is read out of a whole "dumpsys" output, which
// the agent does not control. Any output must read without misbehaving;
// a table built from the input, between decoy maps and at any indentation,
// must give back the sums of its monitored rows (a uid listed twice with
// its larger values).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/probes/network/uid_stats_map.h"

namespace {

using quenmar::lib::probes::network::DataStats;
using quenmar::lib::probes::network::ReadAppUidStatsMap;

const std::vector<std::uint32_t> kUids{10123, 0, 10123, 4294967295u};

void CheckRaw(std::string_view dump) {
  const auto sum = ReadAppUidStatsMap(dump, kUids);
  if (!sum) return;
  FUZZ_CHECK(sum->RowCount >= 0 && sum->RowCount <= 3);
  FUZZ_CHECK(sum->DID == sum->RxBytes + sum->TxBytes);
  // What follows a complete dump cannot change what was read before it,
  // unless it completes a cut last line.
  if (!dump.empty() && dump.back() == '\n') {
    const std::string longer = std::string(dump) + "\n" + "mStatsMapB:\n10123 1 1 1 1\n";
    const auto again = ReadAppUidStatsMap(longer, kUids);
    FUZZ_CHECK(again && again->RxBytes == sum->RxBytes && again->TxPackets == sum->TxPackets);
  }
}

void CheckWellFormed(quenmar::fuzz::Input& in) {
  const std::string indent(in.Byte() % 12, ' ');
  const bool controller = in.Bool();
  std::string dump = "Uid stats:\n  st=1718604000 rb=10123 rp=12 tb=567 tp=8 op=0\n";
  dump += indent + "mStatsMapA:\n" + indent + "uid rxBytes rxPackets txBytes txPackets\n" + indent + "10123 9 9 9 9\n";
  dump += indent + (controller ? "mAppUidStatsMap::\n" : "mAppUidStatsMap:\n");
  dump += indent + (controller ? "" : "  ") + "uid rxBytes rxPackets txBytes txPackets\n";
  struct Want {
    std::uint64_t rx = 0, rxp = 0, tx = 0, txp = 0;
  };
  std::map<std::uint32_t, Want> want;
  const int rows = in.Byte() % 16;
  for (int i = 0; i < rows; ++i) {
    const std::uint32_t uid = kUids[in.Byte() % kUids.size()] + (in.Bool() ? 1 : 0);
    const Want row{in.Number(), in.Number(), in.Number(), in.Number()};
    dump += fmt::format("{}{} {} {} {} {}\n", indent, uid, row.rx, row.rxp, row.tx, row.txp);
    auto [it, inserted] = want.try_emplace(uid, row);
    if (!inserted) {
      it->second.rx = std::max(it->second.rx, row.rx);
      it->second.rxp = std::max(it->second.rxp, row.rxp);
      it->second.tx = std::max(it->second.tx, row.tx);
      it->second.txp = std::max(it->second.txp, row.txp);
    }
  }
  dump += indent + "mStatsMapB:\n" + indent + "10123 7 7 7 7\n";

  DataStats expected;
  std::uint64_t rx_packets = 0, tx_packets = 0;
  for (const std::uint32_t uid : {10123u, 0u, 4294967295u}) {
    const auto found = want.find(uid);
    if (found == want.end()) continue;
    ++expected.RowCount;
    expected.RxBytes += found->second.rx;
    rx_packets += found->second.rxp;
    expected.TxBytes += found->second.tx;
    tx_packets += found->second.txp;
  }
  expected.RxPackets = static_cast<std::int64_t>(rx_packets);
  expected.TxPackets = static_cast<std::int64_t>(tx_packets);
  const auto sum = ReadAppUidStatsMap(dump, kUids);
  FUZZ_CHECK(sum.has_value());
  FUZZ_CHECK(sum->RowCount == expected.RowCount);
  FUZZ_CHECK(sum->RxBytes == expected.RxBytes && sum->TxBytes == expected.TxBytes);
  FUZZ_CHECK(sum->RxPackets == expected.RxPackets && sum->TxPackets == expected.TxPackets);
  FUZZ_CHECK(sum->ODPacketsID == static_cast<std::int64_t>(rx_packets + tx_packets));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRaw(std::string_view(reinterpret_cast<const char*>(data), size));
  quenmar::fuzz::Input in(data, size);
  CheckWellFormed(in);
  return 0;
}
