#include "lib/ticker/ticker.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace quenmar::lib::ticker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr auto kInterval = 30ms;

TEST(TickerTest, RefusesNonPositiveIntervals) {
  for (const auto interval : {runtime::Duration(0), runtime::Duration(-1)}) {
    auto ticker = New(interval);
    ASSERT_FALSE(ticker.has_value());
    EXPECT_EQ(ticker.error().message(), "non-positive interval for NewTicker");
  }
}

TEST(TickerTest, RunsFromCreationNotFromFirstRead) {
  const auto created = Clock::now();
  auto ticker = New(kInterval);
  ASSERT_TRUE(ticker.has_value());
  std::this_thread::sleep_for(4 * kInterval);
  const auto before = Clock::now();
  auto waiting = (*ticker)->C().TryRecv();
  ASSERT_TRUE(waiting.has_value());
  // The first tick, fired one interval after creation, is what waited.
  EXPECT_LT(*waiting, before);
  EXPECT_GE(*waiting, created + kInterval - 5ms);
  EXPECT_LT(*waiting, created + 3 * kInterval);
}

TEST(TickerTest, SlowReaderFindsOneOldTickAndNoBurst) {
  auto ticker = New(kInterval);
  ASSERT_TRUE(ticker.has_value());
  const auto& c = (*ticker)->C();
  const auto first = c.Recv();
  std::this_thread::sleep_for(5 * kInterval);

  const auto before = Clock::now();
  auto waiting = c.TryRecv();
  ASSERT_TRUE(waiting.has_value());
  // The tick that waited is the one right after `first`, not a recent one.
  EXPECT_GT(*waiting, first);
  EXPECT_LT(*waiting, first + 3 * kInterval);
  EXPECT_LT(*waiting, before);

  // Missed ticks were dropped: the next one is fresh, not a queued old one.
  const auto next = c.Recv();
  EXPECT_GT(next, before);
}

TEST(TickerTest, StopEndsTheTicks) {
  auto ticker = New(10ms);
  ASSERT_TRUE(ticker.has_value());
  const auto& c = (*ticker)->C();
  c.Recv();
  (*ticker)->Stop();
  c.TryRecv();  // a tick may have been waiting already
  EXPECT_FALSE(c.RecvFor(100ms).has_value());
}

}  // namespace
}  // namespace quenmar::lib::ticker
