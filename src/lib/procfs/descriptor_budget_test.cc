/*
 * Checks the budget's halving on plain numbers, and the raising of the soft limit on this
 * process's own limits.
 */
#include "lib/procfs/descriptor_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace quenmar::lib::procfs {
namespace {

TEST(DescriptorBudgetTest, KeptFilesTakeHalfTheLimit) {
  EXPECT_EQ(KeptDescriptorBudget(0), 0u);
  EXPECT_EQ(KeptDescriptorBudget(1024), 512u);
  EXPECT_EQ(KeptDescriptorBudget(32768), 16384u);
}

TEST(DescriptorBudgetTest, RaisesTheSoftLimitToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The hard limit must be clearly above the 64 set below, or there would be nothing to raise.
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 128) GTEST_SKIP() << "no finite hard limit to raise to";
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  // Only the soft limit is lowered, which can be undone without privileges.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_EQ(RaiseOpenFilesLimit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(KeptDescriptorBudget(), before.rlim_max / 2);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace quenmar::lib::procfs
