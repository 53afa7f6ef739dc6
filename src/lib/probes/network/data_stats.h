#pragma once

// One row of the kernel's per-user-id traffic statistics, or a sum of rows.

#include <cstdint>
#include <string>
#include <string_view>

namespace quenmar::lib::probes::network {

struct DataStats {
  // Number of rows added into this record; 0 for a single row.
  std::int64_t RowCount = 0;
  // One row's descriptive columns (1 to 5); never summed.
  std::int64_t IDX = 0;
  std::string IFace;
  std::string AcctTagHex;
  std::int64_t UidTagInt = 0;
  std::int64_t CntSet = 0;
  // Counters. Bytes are unsigned and wrap when subtracted.
  std::uint64_t DID = 0;         // RxBytes + TxBytes
  std::int64_t ODPacketsID = 0;  // RxPackets + TxPackets
  std::uint64_t RxBytes = 0;
  std::int64_t RxPackets = 0;
  std::uint64_t TxBytes = 0;
  std::int64_t TxPackets = 0;
  std::uint64_t RxTcpBytes = 0;
  std::int64_t RxTcpPackets = 0;
  std::uint64_t RxUdpBytes = 0;
  std::int64_t RxUdpPackets = 0;
  std::uint64_t RxOtherBytes = 0;
  std::int64_t RxOtherPackets = 0;
  std::uint64_t TxTcpBytes = 0;
  std::int64_t TxTcpPackets = 0;
  std::uint64_t TxUdpBytes = 0;
  std::int64_t TxUdpPackets = 0;
  std::uint64_t TxOtherBytes = 0;
  std::int64_t TxOtherPackets = 0;

  // Reads the line as a sum record would: adds its counters and counts it,
  // without keeping its descriptive columns (no allocation).
  void AddLine(std::string_view line);
  // Adds 1 to RowCount and each counter of `row` to the same counter.
  void Add(const DataStats& row);
  // Called on the previous sum with the new one: each counter is the new
  // one minus this one; the descriptive fields are those of `next`.
  DataStats ComputeDelta(const DataStats& next) const;

  friend bool operator==(const DataStats&, const DataStats&) = default;
};

// One row read from one line of the file: line feeds at both ends are
// removed, columns are separated by single spaces, and a column that does
// not read as a number (or is missing) counts 0.
DataStats NewDataStats(std::string_view line);

}  // namespace quenmar::lib::probes::network
