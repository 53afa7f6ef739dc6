// Lines of the kernel's per-user-id traffic statistics are read at every
// tick. Any line must read without misbehaving, the allocation-free sum
// must agree with the full reading, and a well-formed line must give back
// every column.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/probes/network/data_stats.h"

namespace {

using quenmar::lib::probes::network::DataStats;
using quenmar::lib::probes::network::NewDataStats;

void CheckLine(std::string_view line) {
  const DataStats row = NewDataStats(line);
  DataStats by_line;
  by_line.AddLine(line);
  DataStats by_row;
  by_row.Add(row);
  FUZZ_CHECK(by_line == by_row);
  FUZZ_CHECK(by_line.RowCount == 1);
  FUZZ_CHECK(row.DID == row.RxBytes + row.TxBytes);

  // No traffic between two equal readings.
  const DataStats delta = by_line.ComputeDelta(by_line);
  FUZZ_CHECK(delta.DID == 0 && delta.ODPacketsID == 0 && delta.RxBytes == 0 && delta.TxBytes == 0);
  // A sum of two rows minus one of them is the other.
  DataStats twice = by_row;
  twice.Add(row);
  const DataStats growth = by_row.ComputeDelta(twice);
  FUZZ_CHECK(growth.DID == row.DID && growth.RxBytes == row.RxBytes && growth.TxPackets == row.TxPackets);
}

void CheckWellFormed(quenmar::fuzz::Input& in) {
  DataStats want;
  want.IDX = static_cast<std::int64_t>(in.Number(INT64_MAX));
  std::string iface;
  for (const char c : in.Bytes(15)) iface.push_back(static_cast<char>('a' + static_cast<unsigned char>(c) % 26));
  if (iface.empty()) iface = "wlan0";
  want.IFace = iface;
  want.AcctTagHex = fmt::format("0x{:x}", in.U64());
  want.UidTagInt = static_cast<std::int64_t>(in.Number(INT64_MAX));
  want.CntSet = static_cast<std::int64_t>(in.Number(1));
  std::uint64_t* bytes[] = {&want.RxBytes,      &want.TxBytes,    &want.RxTcpBytes, &want.RxUdpBytes,
                            &want.RxOtherBytes, &want.TxTcpBytes, &want.TxUdpBytes, &want.TxOtherBytes};
  std::int64_t* packets[] = {&want.RxPackets,      &want.TxPackets,    &want.RxTcpPackets, &want.RxUdpPackets,
                             &want.RxOtherPackets, &want.TxTcpPackets, &want.TxUdpPackets, &want.TxOtherPackets};
  for (auto* b : bytes) *b = in.Number();
  for (auto* p : packets) *p = static_cast<std::int64_t>(in.Number(INT64_MAX));
  want.DID = want.RxBytes + want.TxBytes;
  want.ODPacketsID = static_cast<std::int64_t>(static_cast<std::uint64_t>(want.RxPackets) +
                                               static_cast<std::uint64_t>(want.TxPackets));

  const std::string line = fmt::format(
      "{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}\n", want.IDX, want.IFace, want.AcctTagHex,
      want.UidTagInt, want.CntSet, want.RxBytes, want.RxPackets, want.TxBytes, want.TxPackets, want.RxTcpBytes,
      want.RxTcpPackets, want.RxUdpBytes, want.RxUdpPackets, want.RxOtherBytes, want.RxOtherPackets, want.TxTcpBytes,
      want.TxTcpPackets, want.TxUdpBytes, want.TxUdpPackets, want.TxOtherBytes, want.TxOtherPackets);
  FUZZ_CHECK(NewDataStats(line) == want);
  CheckLine(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file's lines one by one, as the probe reads them.
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::size_t n = newline == std::string_view::npos ? rest.size() : newline + 1;
    CheckLine(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  CheckLine(text);
  quenmar::fuzz::Input in(data, size);
  CheckWellFormed(in);
  return 0;
}
