#include "lib/probes/network/uid_stats_map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace quenmar::lib::probes::network {
namespace {

constexpr std::string_view kTableName = "mAppUidStatsMap";
constexpr std::array<std::string_view, 5> kHeader = {"uid", "rxBytes", "rxPackets", "txBytes", "txPackets"};

// Walks the lines of a text that end with a line feed.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool Next(std::string_view& line) {
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return false;
    line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits at runs of blanks; false when there are more than `fields.size()`
// words. `count` gets the number of words.
template <std::size_t N>
bool SplitWords(std::string_view line, std::array<std::string_view, N>& fields, std::size_t& count) {
  count = 0;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i == line.size()) return true;
    const std::size_t begin = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (count == N) return false;
    fields[count++] = line.substr(begin, i - begin);
  }
}

// "mAppUidStatsMap:" (netstats) or "mAppUidStatsMap::" (trafficcontroller).
bool IsTableName(std::string_view line) {
  std::array<std::string_view, 1> word;
  std::size_t count = 0;
  if (!SplitWords(line, word, count) || count != 1) return false;
  std::string_view name = word[0];
  if (!name.starts_with(kTableName)) return false;
  name.remove_prefix(kTableName.size());
  return name == ":" || name == "::";
}

bool IsHeader(std::string_view line) {
  std::array<std::string_view, 5> words;
  std::size_t count = 0;
  return SplitWords(line, words, count) && count == words.size() && words == kHeader;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

struct Row {
  std::uint32_t uid = 0;
  std::uint64_t rx_bytes = 0, rx_packets = 0, tx_bytes = 0, tx_packets = 0;
};

bool ParseRow(std::string_view line, Row& row) {
  std::array<std::string_view, 5> words;
  std::size_t count = 0;
  return SplitWords(line, words, count) && count == words.size() && ParseNumber(words[0], row.uid) &&
         ParseNumber(words[1], row.rx_bytes) && ParseNumber(words[2], row.rx_packets) &&
         ParseNumber(words[3], row.tx_bytes) && ParseNumber(words[4], row.tx_packets);
}

}  // namespace

std::optional<DataStats> ReadAppUidStatsMap(std::string_view dump, std::span<const std::uint32_t> uids) {
  Lines lines(dump);
  std::string_view line;
  bool found = false;
  bool after_name = false;
  while (!found && lines.Next(line)) {
    found = after_name && IsHeader(line);
    after_name = IsTableName(line);
  }
  if (!found) return std::nullopt;

  // One place per monitored uid; a uid that `uids` names twice owns the
  // place of its first mention, so that it counts once.
  std::vector<std::optional<Row>> kept(uids.size());
  Row row;
  while (lines.Next(line) && ParseRow(line, row)) {
    const auto it = std::find(uids.begin(), uids.end(), row.uid);
    if (it == uids.end()) continue;
    std::optional<Row>& place = kept[static_cast<std::size_t>(it - uids.begin())];
    if (!place) {
      place = row;
      continue;
    }
    place->rx_bytes = std::max(place->rx_bytes, row.rx_bytes);
    place->rx_packets = std::max(place->rx_packets, row.rx_packets);
    place->tx_bytes = std::max(place->tx_bytes, row.tx_bytes);
    place->tx_packets = std::max(place->tx_packets, row.tx_packets);
  }

  // Packet counts are summed unsigned, so that counters near the top of
  // their range wrap like the byte counts instead of overflowing.
  DataStats sum;
  std::uint64_t rx_packets = 0, tx_packets = 0;
  for (const std::optional<Row>& r : kept) {
    if (!r) continue;
    ++sum.RowCount;
    sum.RxBytes += r->rx_bytes;
    rx_packets += r->rx_packets;
    sum.TxBytes += r->tx_bytes;
    tx_packets += r->tx_packets;
  }
  sum.RxPackets = static_cast<std::int64_t>(rx_packets);
  sum.TxPackets = static_cast<std::int64_t>(tx_packets);
  sum.DID = sum.RxBytes + sum.TxBytes;
  sum.ODPacketsID = static_cast<std::int64_t>(rx_packets + tx_packets);
  return sum;
}

}  // namespace quenmar::lib::probes::network
