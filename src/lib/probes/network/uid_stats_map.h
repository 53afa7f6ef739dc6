#pragma once

// The platform's live per-uid traffic table, as "dumpsys netstats" (Android
// 14 and later) and "dumpsys connectivity trafficcontroller" (Android 13)
// print it:
//
//       mAppUidStatsMap:
//         uid rxBytes rxPackets txBytes txPackets
//         0 135 1 3602 47
//         1001 2414 8 385 6
//
// The counters are totals since boot over all interfaces, one row per uid.
// The same dumps hold other maps with rows of a similar shape (mStatsMapA,
// mStatsMapB, which the platform clears at every poll): only the table
// named mAppUidStatsMap, followed by its header line, is read.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/probes/network/data_stats.h"

namespace quenmar::lib::probes::network {

// The table's rows of `uids`, summed into one record (RxBytes, RxPackets,
// TxBytes, TxPackets, DID and ODPacketsID; RowCount counts the rows
// found). Each distinct uid counts once: a uid listed twice (the map
// changed during the dump) with its larger values, a uid not listed as
// zero. nullopt when the dump holds no such table: its name line must be
// followed by the header line. Rows end at the first line that is not five
// numbers; a last line without its line feed (a cut dump) is not read.
std::optional<DataStats> ReadAppUidStatsMap(std::string_view dump, std::span<const std::uint32_t> uids);

}  // namespace quenmar::lib::probes::network
