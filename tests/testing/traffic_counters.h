#pragma once

// The simulated app's traffic counters as the tests read them back from
// the kernel's statistics file or from the per-uid table's rows.

#include <sstream>
#include <string>

namespace quenmar::testing {

struct TrafficCounters {
  unsigned long long rx = 0, rxp = 0, tx = 0, txp = 0;
};

// Sums the rows of user id `uid` in the text of the kernel's statistics
// file ("idx iface tag uid set rx rxp tx txp ..."), only the untagged ones
// ("0x0") when `untagged_only`.
inline TrafficCounters SumStatsFileRows(const std::string& text, const std::string& uid, bool untagged_only) {
  TrafficCounters sum;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string idx, iface, tag, row_uid, set;
    unsigned long long rx, rxp, tx, txp;
    if (!(in >> idx >> iface >> tag >> row_uid >> set >> rx >> rxp >> tx >> txp)) continue;
    if (row_uid != uid || (untagged_only && tag != "0x0")) continue;
    sum.rx += rx, sum.rxp += rxp, sum.tx += tx, sum.txp += txp;
  }
  return sum;
}

// The row of user id `uid` in rows of the per-uid table ("uid rx rxp tx
// txp"); zero when it is not listed.
inline TrafficCounters UidTableRow(const std::string& text, const std::string& uid) {
  TrafficCounters row;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string row_uid;
    TrafficCounters c;
    if (!(in >> row_uid >> c.rx >> c.rxp >> c.tx >> c.txp) || row_uid != uid) continue;
    row = c;
  }
  return row;
}

}  // namespace quenmar::testing
