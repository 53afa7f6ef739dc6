#include "runtime/timer.h"

#include <thread>

#include <gtest/gtest.h>

namespace quenmar::runtime {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

TEST(TimerTest, FiresOnceAfterItsDelay) {
  const auto before = std::chrono::system_clock::now();
  Timer timer(30ms);
  const auto fired = timer.C().Recv();
  EXPECT_GE(fired - before, 30ms);
  EXPECT_EQ(timer.C().RecvFor(60ms), std::nullopt);
  EXPECT_FALSE(timer.Stop());
}

TEST(TimerTest, StopBeforeFiringPreventsIt) {
  constexpr auto kDelay = 200ms;
  Timer timer(kDelay);
  if (timer.Stop()) {
    EXPECT_EQ(timer.C().RecvFor(kDelay + 100ms), std::nullopt) << "stopped in time, yet it fired";
  } else {
    // A machine loaded enough to hold this thread back for the whole delay
    // lets the timer fire first: its time point is then in the channel.
    EXPECT_NE(timer.C().TryRecv(), std::nullopt) << "fired, yet nothing was delivered";
  }
}

TEST(PeriodicTimerTest, RefusesNonPositiveInterval) {
  EXPECT_THROW(PeriodicTimer(0ms), std::invalid_argument);
  EXPECT_THROW(PeriodicTimer(-1ms), std::invalid_argument);
}

TEST(PeriodicTimerTest, SlowReaderFindsOneOldTickAndNoBurst) {
  constexpr auto kInterval = 40ms;
  PeriodicTimer ticker(kInterval);
  const auto first = ticker.C().Recv();
  // Five intervals pass without reading: ticks 2..6 fall due, but only tick
  // 2 finds the place free.
  std::this_thread::sleep_for(5 * kInterval + kInterval / 2);
  const auto waiting = ticker.C().TryRecv();
  ASSERT_TRUE(waiting.has_value());
  const auto gap = duration_cast<milliseconds>(*waiting - first);
  EXPECT_GE(gap, kInterval - 10ms) << "the waiting point is the tick right after the one taken";
  EXPECT_LT(gap, 2 * kInterval) << "the waiting point is the tick right after the one taken";
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt) << "no second old point";
  // The next one comes at the next grid point, not at once.
  const auto asked = std::chrono::system_clock::now();
  const auto next = ticker.C().Recv();
  EXPECT_GT(next - asked, 1ms);
  EXPECT_LE(next - asked, kInterval + 15ms);
}

TEST(PeriodicTimerTest, StopEndsTicksButLeavesAWaitingPoint) {
  PeriodicTimer ticker(20ms);
  std::this_thread::sleep_for(50ms);
  ticker.Stop();
  EXPECT_TRUE(ticker.C().TryRecv().has_value());
  EXPECT_EQ(ticker.C().RecvFor(80ms), std::nullopt);
}

TEST(PeriodicTimerTest, StaysOnTheGridOfItsCreation) {
  constexpr auto kInterval = 50ms;
  const auto created = std::chrono::system_clock::now();
  PeriodicTimer ticker(kInterval);
  std::this_thread::sleep_for(kInterval / 2);
  for (int k = 1; k <= 3; ++k) {
    const auto t = ticker.C().Recv();
    const auto offset = duration_cast<milliseconds>(t - created) - k * kInterval;
    EXPECT_GE(offset, -5ms) << k;
    EXPECT_LT(offset, 25ms) << k;
  }
}

}  // namespace
}  // namespace quenmar::runtime
