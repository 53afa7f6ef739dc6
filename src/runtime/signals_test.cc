#include "runtime/signals.h"

#include <csignal>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quenmar::runtime {
namespace {

using namespace std::chrono_literals;

TEST(SignalsTest, DeliversToEveryRegisteredChannelAndDropsWhenFull) {
  Channel<int> first(1);
  Channel<int> second(1);
  NotifySignals(first, {SIGUSR1});
  NotifySignals(second, {SIGUSR1, SIGUSR2});

  ::kill(::getpid(), SIGUSR1);
  EXPECT_EQ(first.RecvFor(2s), SIGUSR1);
  EXPECT_EQ(second.RecvFor(2s), SIGUSR1);

  // A witness registered after `second` is served after it, so once the
  // witness holds a signal, `second` has been offered it too.
  Channel<int> witness(1);
  NotifySignals(witness, {SIGUSR2});
  ::kill(::getpid(), SIGUSR2);
  EXPECT_EQ(witness.RecvFor(2s), SIGUSR2);
  ::kill(::getpid(), SIGUSR2);
  EXPECT_EQ(witness.RecvFor(2s), SIGUSR2);
  EXPECT_EQ(second.TryRecv(), SIGUSR2);
  EXPECT_EQ(second.TryRecv(), std::nullopt) << "the second one found the place taken";
  StopSignals(witness);
  EXPECT_EQ(first.RecvFor(50ms), std::nullopt) << "first is not registered for SIGUSR2";

  StopSignals(first);
  ::kill(::getpid(), SIGUSR1);
  EXPECT_EQ(second.RecvFor(2s), SIGUSR1);
  EXPECT_EQ(first.RecvFor(100ms), std::nullopt);
  StopSignals(second);
}

TEST(SignalsTest, NamesAsUsersKnowThem) {
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
  EXPECT_EQ(SignalName(SIGQUIT), "quit");
  EXPECT_EQ(SignalName(SIGPIPE), "broken pipe");
  EXPECT_EQ(SignalName(SIGSEGV), "segmentation fault");
  EXPECT_EQ(SignalName(SIGHUP), "hangup");
  EXPECT_EQ(SignalName(SIGKILL), "killed");
  EXPECT_EQ(SignalName(77), "signal 77");
}

TEST(SignalsDeathTest, UnregisteredSignalGetsItsDefaultReactionBack) {
  EXPECT_EXIT(
      {
        Channel<int> channel(1);
        NotifySignals(channel, {SIGUSR1});
        StopSignals(channel);
        ::raise(SIGUSR1);
        ::sleep(5);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGUSR1), "");
}

// Once the signal thread alone takes a signal, every other thread blocks
// it, those started later too; a registered channel still gets it, and
// without a registration it still ends the process.
TEST(SignalsDeathTest, SignalThreadAloneTakesWhatItIsGiven) {
  // A fresh process: one whose signal thread started before a fork has none.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TakeSignalsInTheSignalThread({SIGUSR1});
        sigset_t mask;
        sigemptyset(&mask);
        std::thread([&mask] { ::pthread_sigmask(SIG_SETMASK, nullptr, &mask); }).join();
        if (sigismember(&mask, SIGUSR1) != 1) ::_exit(3);
        Channel<int> channel(1);
        NotifySignals(channel, {SIGUSR1});
        ::kill(::getpid(), SIGUSR1);
        if (channel.RecvFor(60s) != SIGUSR1) ::_exit(4);
        StopSignals(channel);
        ::kill(::getpid(), SIGUSR1);
        ::sleep(60);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGUSR1), "");
}

TEST(SignalsDeathTest, MemoryFaultIsNotCaught) {
  EXPECT_EXIT(
      {
        Channel<int> channel(1);
        NotifySignals(channel, {SIGSEGV});
        // A page without access rights rather than a null pointer: the
        // undefined-behaviour sanitizer would stop a null store before the
        // fault happens.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) ::_exit(2);
        *static_cast<volatile int*>(page) = 1;
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace quenmar::runtime
