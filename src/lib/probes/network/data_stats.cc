/*
 * Reads rows of traffic counters, adds them up and subtracts one sum from another. SplitColumns
 * cuts a line into views, and ReadCounters turns the counter columns into numbers and derives two
 * totals; NewDataStats also keeps the descriptive columns, which AddLine leaves out. Add and
 * ComputeDelta share EachCounter, which walks the fields and applies one operation to unsigned
 * counters and another to signed ones. A malformed line raises no error, since unreadable columns
 * become 0.
 */
#include "lib/probes/network/data_stats.h"

#include <array>

#include "base/numbers.h"

namespace quenmar::lib::probes::network {
namespace {

// Five descriptive columns and sixteen counters; anything further on the line is ignored.
constexpr std::size_t kColumns = 21;

// The line's columns, split at every single space; missing ones are empty.
std::array<std::string_view, kColumns> SplitColumns(std::string_view line) {
  while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::array<std::string_view, kColumns> columns{};
  for (std::size_t i = 0; i < kColumns; ++i) {
    const std::size_t space = line.find(' ');
    // The views point into the line and must not outlive it. Two spaces in a row give an empty
    // column and shift the ones after it: "1  x" becomes "1", "" and "x".
    columns[i] = line.substr(0, space);
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return columns;
}

std::int64_t Signed(std::string_view text) {
  std::int64_t value = 0;
  return base::ParseDecimal(text, value) ? value : 0;
}

std::uint64_t Unsigned(std::string_view text) {
  std::uint64_t value = 0;
  return base::ParseDecimalUnsigned(text, value) ? value : 0;
}

// Columns 6 to 21 and the two derived counters.
void ReadCounters(const std::array<std::string_view, kColumns>& c, DataStats& s) {
  // Indexes start at 0, so column 6 is c[5]. Byte and packet columns alternate from here on.
  s.RxBytes = Unsigned(c[5]);
  s.RxPackets = Signed(c[6]);
  s.TxBytes = Unsigned(c[7]);
  s.TxPackets = Signed(c[8]);
  s.RxTcpBytes = Unsigned(c[9]);
  s.RxTcpPackets = Signed(c[10]);
  s.RxUdpBytes = Unsigned(c[11]);
  s.RxUdpPackets = Signed(c[12]);
  s.RxOtherBytes = Unsigned(c[13]);
  s.RxOtherPackets = Signed(c[14]);
  s.TxTcpBytes = Unsigned(c[15]);
  s.TxTcpPackets = Signed(c[16]);
  s.TxUdpBytes = Unsigned(c[17]);
  s.TxUdpPackets = Signed(c[18]);
  s.TxOtherBytes = Unsigned(c[19]);
  s.TxOtherPackets = Signed(c[20]);
  s.DID = s.RxBytes + s.TxBytes;
  s.ODPacketsID =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(s.RxPackets) + static_cast<std::uint64_t>(s.TxPackets));
}

// Signed counters wrap like the unsigned ones instead of overflowing.
std::int64_t Plus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t Minus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Applies `op` to every counter of `out` and `other`, in place.
template <typename Unsigned, typename Signed>
void EachCounter(DataStats& out, const DataStats& other, Unsigned u, Signed s) {
  // A new counter has to be listed here too; otherwise a sum would leave it at its old value and a
  // delta would show the total of the newer record.
  u(out.DID, other.DID);
  s(out.ODPacketsID, other.ODPacketsID);
  u(out.RxBytes, other.RxBytes);
  s(out.RxPackets, other.RxPackets);
  u(out.TxBytes, other.TxBytes);
  s(out.TxPackets, other.TxPackets);
  u(out.RxTcpBytes, other.RxTcpBytes);
  s(out.RxTcpPackets, other.RxTcpPackets);
  u(out.RxUdpBytes, other.RxUdpBytes);
  s(out.RxUdpPackets, other.RxUdpPackets);
  u(out.RxOtherBytes, other.RxOtherBytes);
  s(out.RxOtherPackets, other.RxOtherPackets);
  u(out.TxTcpBytes, other.TxTcpBytes);
  s(out.TxTcpPackets, other.TxTcpPackets);
  u(out.TxUdpBytes, other.TxUdpBytes);
  s(out.TxUdpPackets, other.TxUdpPackets);
  u(out.TxOtherBytes, other.TxOtherBytes);
  s(out.TxOtherPackets, other.TxOtherPackets);
}

}  // namespace

DataStats NewDataStats(std::string_view line) {
  const auto columns = SplitColumns(line);
  DataStats stats;
  stats.IDX = Signed(columns[0]);
  stats.IFace = std::string(columns[1]);
  stats.AcctTagHex = std::string(columns[2]);
  stats.UidTagInt = Signed(columns[3]);
  stats.CntSet = Signed(columns[4]);
  ReadCounters(columns, stats);
  return stats;
}

void DataStats::AddLine(std::string_view line) {
  DataStats row;
  ReadCounters(SplitColumns(line), row);
  Add(row);
}

void DataStats::Add(const DataStats& row) {
  // Counts calls, not rows: a record that is itself a sum also adds 1, as its own RowCount is not
  // read.
  ++RowCount;
  EachCounter(
      *this, row, [](std::uint64_t& a, std::uint64_t b) { a += b; },
      [](std::int64_t& a, std::int64_t b) { a = Plus(a, b); });
}

DataStats DataStats::ComputeDelta(const DataStats& next) const {
  // Starting from a copy of the newer sum keeps its descriptive fields and its RowCount, which is
  // therefore no difference. With RxBytes at 1000 before and 1500 now the delta is 500. Had it
  // fallen from 1500 to 1000, the unsigned result would wrap to 2^64 - 500, while a packet counter
  // would give -500.
  DataStats delta = next;
  EachCounter(
      delta, *this, [](std::uint64_t& a, std::uint64_t b) { a -= b; },
      [](std::int64_t& a, std::int64_t b) { a = Minus(a, b); });
  return delta;
}

}  // namespace quenmar::lib::probes::network
