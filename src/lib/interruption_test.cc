#include "lib/interruption.h"

#include <csignal>

#include <gtest/gtest.h>

#include "runtime/signals.h"

namespace quenmar::lib {
namespace {

// The agent blocks termination requests in every thread but the signal
// thread; ending by one of them from any thread must still work.
TEST(EndWithSignalDeathTest, EndsByTheSignalFromAThreadThatBlocksIt) {
  // A fresh process: one whose signal thread started before a fork has none.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        runtime::TakeSignalsInTheSignalThread({SIGTERM});
        EndWithSignal(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace quenmar::lib
