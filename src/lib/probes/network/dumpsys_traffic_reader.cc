/*
 * Runs a dumpsys command under a time limit and reduces its output to one total for a set of user
 * ids. ReadDumpsysTraffic does this once on the caller's thread; DumpsysTrafficReader repeats it
 * on its own thread and leaves the newest result in a one-slot channel for TakeNewest. Stopping
 * needs both the stopping_ flag and a message on stop_, because either the running command or the
 * waiting loop may consume the message.
 */
#include "lib/probes/network/dumpsys_traffic_reader.h"

#include <new>
#include <utility>

#include "lib/probes/network/uid_stats_map.h"
#include "log/log.h"
#include "runtime/select.h"
#include "runtime/timer.h"
#include "util/exec.h"

namespace quenmar::lib::probes::network {
namespace {

base::Result<TrafficReading> readService(const DumpsysTrafficService& service, const std::vector<std::uint32_t>& uids,
                                         base::Duration timeout, const runtime::Channel<int>* cancel) {
  util::CommandOutput result = util::SimpleExecWithTimeout("dumpsys", service.args, timeout, cancel);
  // Taken before the parsing, so that the time belongs to the dump and not to the work done on it.
  const auto at = std::chrono::steady_clock::now();
  if (result.timed_out) {
    return base::Failf("{} did not answer within {}: killed", service.Text(), base::FormatDuration(timeout));
  }
  if (!result.status) return base::Failf("{}: {}", service.Text(), result.status.error().message());
  std::optional<DataStats> totals = ReadAppUidStatsMap(result.output, uids);
  if (!totals) return base::Failf("no mAppUidStatsMap in the output of {}", service.Text());
  return TrafficReading{*totals, at};
}

}  // namespace

base::Result<TrafficReading> ReadDumpsysTraffic(const DumpsysTrafficService& service,
                                                const std::vector<std::uint32_t>& uids, base::Duration timeout) {
  return readService(service, uids, timeout, nullptr);
}

DumpsysTrafficReader::DumpsysTrafficReader(DumpsysTrafficService service, std::vector<std::uint32_t> uids,
                                           base::Duration period, base::Duration timeout)
    : service_(std::move(service)), uids_(std::move(uids)), period_(period), timeout_(timeout) {
  // Started in the body, when the members that run() uses have been initialized.
  thread_ = std::thread([this] { run(); });
}

DumpsysTrafficReader::~DumpsysTrafficReader() {
  // The flag goes first: whoever wakes up on the message must already see it set, or the loop
  // would wait again.
  stopping_ = true;
  (void)stop_.TrySend(1);
  thread_.join();
}

std::optional<TrafficReading> DumpsysTrafficReader::TakeNewest() { return newest_.TryRecv(); }

void DumpsysTrafficReader::run() {
  runtime::PeriodicTimer ticker(period_);
  runtime::Select select;
  // The stop handler is empty because receiving only has to wake Wait(), after which the loop
  // checks the flag.
  select.Recv(stop_, [](int) {}).Recv(ticker.C(), [&](runtime::SystemTime) {
    try {
      readOnce();
    } catch (const std::bad_alloc&) {
      // A thread of its own: the failure must not end the process. The
      // next reading may fare better.
      log::Logf("error while reading network traffic: out of memory");
    }
  });
  while (!stopping_) select.Wait();
}

void DumpsysTrafficReader::readOnce() {
  // The stop request also ends a call in progress.
  auto reading = readService(service_, uids_, timeout_, &stop_);
  // A call cut short by the stop request is not a failure to log.
  if (stopping_) return;
  if (!reading) {
    const std::string& failure = reading.error().message();
    if (failure != last_failure_) log::Logf("error while reading network traffic: {}", failure);
    last_failure_ = failure;
    return;
  }
  // After a success the same failure is news again: timeout, timeout, success, timeout logs two
  // lines.
  last_failure_.clear();
  // Only this thread sends: drop a reading nobody took, then put the newer
  // one in its place.
  (void)newest_.TryRecv();
  (void)newest_.TrySend(std::move(*reading));
}

}  // namespace quenmar::lib::probes::network
