// The checking task: its period, a stop that waits for a check in
// progress, the tick held back during a long check, and the refused Tick.

#include "watcher/handler.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quenmar::watcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records when each check started and ended; the n-th check (from 0) can
// be made to last a while.
class RecordingWatcher : public IWatcher {
 public:
  struct Span {
    Clock::time_point start;
    Clock::time_point end;
  };

  void Check() override {
    Span span{Clock::now(), {}};
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = spans_.size();
      spans_.push_back(span);
    }
    if (index < durations.size()) std::this_thread::sleep_for(durations[index]);
    std::lock_guard lock(mutex_);
    spans_[index].end = Clock::now();
  }

  std::vector<Span> Spans() const {
    std::lock_guard lock(mutex_);
    return spans_;
  }

  // How long each check lasts, by index; later ones return at once.
  std::vector<Clock::duration> durations;

 private:
  mutable std::mutex mutex_;
  std::vector<Span> spans_;
};

// Waits for the check with index `n` to start.
bool WaitForCheck(const RecordingWatcher& watcher, int n, Clock::duration limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (static_cast<int>(watcher.Spans().size()) <= n) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(HandlerTest, TickBelowOneIsAFaultAndStartsNothing) {
  for (const std::int64_t tick : {0, -1, -60}) {
    auto watcher = std::make_shared<RecordingWatcher>();
    Handler handler(tick, watcher);
    EXPECT_THROW(handler.Start(), TickFault) << tick;
    handler.Stop();  // nothing started: returns at once
  }
}

TEST(HandlerTest, ChecksEveryTickUntilStoppedAndAgainAfterANewStart) {
  auto watcher = std::make_shared<RecordingWatcher>();
  Handler handler(1, watcher);
  const auto started = Clock::now();
  handler.Start();
  ASSERT_TRUE(WaitForCheck(*watcher, 1));
  handler.Stop();
  auto spans = watcher->Spans();
  ASSERT_GE(spans.size(), 2u);
  // The first check comes one Tick after the start, not at once.
  EXPECT_GE(spans[0].start - started, 900ms);
  EXPECT_GE(spans[1].start - spans[0].start, 900ms);

  // Stopped: no further check.
  const std::size_t checks = spans.size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(watcher->Spans().size(), checks);

  // A new start makes a new clock and task for the same watcher.
  handler.Start();
  ASSERT_TRUE(WaitForCheck(*watcher, static_cast<int>(checks)));
  handler.Stop();
  EXPECT_GT(watcher->Spans().size(), checks);
}

TEST(HandlerTest, StopWaitsForTheCheckInProgress) {
  // The check runs from 1 s to 2.5 s, so the tick of 2 s is held back when
  // the stop request arrives: the request goes first, no second check.
  auto watcher = std::make_shared<RecordingWatcher>();
  watcher->durations = {1500ms};
  Handler handler(1, watcher);
  handler.Start();
  ASSERT_TRUE(WaitForCheck(*watcher, 0));
  handler.Stop();
  const auto spans = watcher->Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NE(spans[0].end, Clock::time_point{}) << "Stop returned while the check was still running";
}

TEST(HandlerTest, LongCheckHoldsBackOneTickAndDropsTheRest) {
  // Tick 2 s; the first check (due at 2 s) lasts 4.5 s, so the ticks due at
  // 4 s and 6 s fall within it. The one at 4 s is held back and checked as
  // soon as the long check returns (6.5 s); the one at 6 s is dropped, and
  // the next check waits for the grid point at 8 s.
  auto watcher = std::make_shared<RecordingWatcher>();
  watcher->durations = {4500ms};
  Handler handler(2, watcher);
  handler.Start();
  ASSERT_TRUE(WaitForCheck(*watcher, 2, 20s));
  handler.Stop();
  const auto spans = watcher->Spans();
  ASSERT_GE(spans.size(), 3u);
  EXPECT_LT(spans[1].start - spans[0].end, 1s) << "the held-back tick is checked at once";
  EXPECT_GE(spans[2].start - spans[0].end, 1s) << "only one tick is held back";
}

}  // namespace
}  // namespace quenmar::watcher
