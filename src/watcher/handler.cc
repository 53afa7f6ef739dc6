#include "watcher/handler.h"

#include <chrono>
#include <string>
#include <utility>

#include "runtime/select.h"

namespace quenmar::watcher {
namespace {

// Far beyond any useful period, and small enough that the clock's
// arithmetic in nanoseconds cannot overflow.
constexpr std::int64_t kLongestTick = std::int64_t{100} * 365 * 24 * 3600;

}  // namespace

TickFault::TickFault(std::int64_t tick)
    : std::invalid_argument("non-positive interval for ticker: " + std::to_string(tick) + "s") {}

Handler::Handler(std::int64_t tick, std::shared_ptr<IWatcher> watcher) : Tick(tick), Watcher(std::move(watcher)) {}

Handler::~Handler() {
  if (task_.joinable()) task_.detach();
}

void Handler::Start() {
  if (Tick < 1) throw TickFault(Tick);
  const std::int64_t seconds = Tick < kLongestTick ? Tick : kLongestTick;
  ticker = std::make_unique<runtime::PeriodicTimer>(std::chrono::seconds(seconds));
  stop = runtime::Channel<runtime::Signal>(0);
  task_ = std::thread(run, Watcher, ticker->C(), stop);
}

void Handler::Stop() {
  if (!task_.joinable()) return;
  stop.Send(runtime::Signal{});
  // The task ends right after taking the request.
  task_.join();
  ticker.reset();
}

void Handler::run(std::shared_ptr<IWatcher> watcher, runtime::Channel<runtime::SystemTime> ticks,
                  runtime::Channel<runtime::Signal> stop) {
  bool stopped = false;
  runtime::Select select;
  select.Recv(ticks, [&](runtime::SystemTime) { watcher->Check(); }).Recv(stop, [&](runtime::Signal) {
    stopped = true;
  });
  while (!stopped) {
    // A stop request that came during a check goes before a tick held back
    // meanwhile: the stopper waits for the check in progress, not for one
    // more.
    if (stop.TryRecv()) return;
    select.Wait();
  }
}

}  // namespace quenmar::watcher
