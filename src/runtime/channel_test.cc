/*
 * Checks a channel's waiting and non-waiting calls, and the select built on it, by what a caller
 * can see: which value comes out, whether a call waits, and which handler runs. Capacity 0 is a
 * hand-over, where a sender needs a taker, so those tests send from a second thread. Capacity 1
 * stores a value, so one thread can play both sides.
 */
#include "runtime/channel.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/select.h"

namespace quenmar::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, CapacityZeroSendWaitsForTheTaker) {
  Channel<int> channel(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    channel.Send(7);
    sent = true;
  });
  // A sender that has not even started by now leaves `sent` false as well, so a slow machine
  // cannot fail the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load()) << "a hand-over must wait for the receiver";
  EXPECT_EQ(channel.Recv(), 7);
  sender.join();
  // Checked after the join, since Recv may return before the sender has stored true.
  EXPECT_TRUE(sent.load());
}

TEST(ChannelTest, CapacityOneHoldsOneValueAndDropsTheNext) {
  Channel<int> channel(1);
  EXPECT_TRUE(channel.TrySend(1));
  EXPECT_FALSE(channel.TrySend(2));
  EXPECT_EQ(channel.TryRecv(), 1);
  EXPECT_EQ(channel.TryRecv(), std::nullopt);
  channel.Send(3);  // room: does not wait
  EXPECT_EQ(channel.Recv(), 3);
}

TEST(ChannelTest, RecvForGivesUpWithoutValue) {
  Channel<int> channel(1);
  EXPECT_EQ(channel.RecvFor(10ms), std::nullopt);
  channel.TrySend(5);
  EXPECT_EQ(channel.RecvFor(10ms), 5);
}

TEST(ChannelTest, CopiesShareOneChannel) {
  Channel<int> a(1);
  Channel<int> b = a;
  EXPECT_TRUE(a == b);
  // Equality means the same channel, not equal capacity or contents.
  EXPECT_FALSE(a == Channel<int>(1));
  b.TrySend(9);
  EXPECT_EQ(a.TryRecv(), 9);
}

TEST(ChannelTest, ManySendersOnAHandOverEachDeliverOnce) {
  Channel<int> channel(0);
  constexpr int kSenders = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // Makes the values distinct across senders: sender 2 at i = 5 sends 405, and together they
      // cover 0 to 799.
      for (int i = 0; i < kEach; ++i) channel.Send(s * kEach + i);
    });
  }
  std::vector<int> seen(kSenders * kEach, 0);
  // Takes exactly as many values as are sent, so no sender is left waiting at the join.
  for (int i = 0; i < kSenders * kEach; ++i) ++seen[static_cast<std::size_t>(channel.Recv())];
  for (auto& t : senders) t.join();
  for (int count : seen) EXPECT_EQ(count, 1);
}

TEST(SelectTest, TakesFromWhicheverChannelIsReady) {
  Channel<int> numbers(1);
  Channel<Signal> quit(0);
  int got = 0;
  bool stopped = false;
  Select select;
  select.Recv(numbers, [&](int v) { got = v; }).Recv(quit, [&](Signal) { stopped = true; });

  numbers.TrySend(4);
  select.Wait();
  EXPECT_EQ(got, 4);
  EXPECT_FALSE(stopped);

  std::thread stopper([&] { quit.Send(Signal{}); });
  // The first wait emptied `numbers`, so only `quit` can become ready.
  select.Wait();
  stopper.join();
  EXPECT_TRUE(stopped);
}

TEST(SelectTest, DeadlinePassesWithoutRunningAnything) {
  Channel<int> numbers(1);
  bool ran = false;
  Select select;
  select.Recv(numbers, [&](int) { ran = true; });
  EXPECT_FALSE(select.WaitFor(20ms));
  EXPECT_FALSE(select.Poll());
  EXPECT_FALSE(ran);
}

TEST(SelectTest, ServesBothReadyChannelsOverTime) {
  // When both are always ready, each must be chosen some of the time.
  Channel<int> a(1);
  Channel<int> b(1);
  int from_a = 0;
  int from_b = 0;
  Select select;
  select.Recv(a, [&](int) { ++from_a; }).Recv(b, [&](int) { ++from_b; });
  for (int i = 0; i < 200; ++i) {
    // The channel not chosen last round is still full and refuses this value; either way both are
    // ready at the wait.
    a.TrySend(1);
    b.TrySend(2);
    select.Wait();
  }
  // Each round runs one handler, so the counts add up to 200. An even choice gives about 100 each,
  // and 20 leaves a wide margin for chance.
  EXPECT_GT(from_a, 20);
  EXPECT_GT(from_b, 20);
}

TEST(SelectTest, HandOverCompletesWhenSelectTakesIt) {
  Channel<Signal> quit(0);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    quit.Send(Signal{});
    returned = true;
  });
  Select select;
  bool got = false;
  select.Recv(quit, [&](Signal) { got = true; });
  select.Wait();
  sender.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace quenmar::runtime
