/*
 * Checks that HOST_PROC moves the host root when it holds text, and leaves the process root alone
 * in each case.
 */
#include "lib/common/proc_roots.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quenmar::lib::common {
namespace {

struct Case {
  std::string name;
  // An optional keeps "not set" apart from "set to an empty string", two cases that must both give
  // "/proc".
  std::optional<std::string> host_proc;  // absent: not set
  std::string host;
};

class ProcRootsTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { ::unsetenv("HOST_PROC"); }
};

TEST_P(ProcRootsTest, HostProcMovesOnlyTheHostRoot) {
  const Case& c = GetParam();
  // The unset case clears the variable itself, because the test run may have inherited one.
  if (c.host_proc) {
    ::setenv("HOST_PROC", c.host_proc->c_str(), 1);
  } else {
    ::unsetenv("HOST_PROC");
  }
  const ProcRoots roots = ProcRoots::FromEnvironment();
  EXPECT_EQ(roots.host, c.host);
  EXPECT_EQ(roots.processes, "/proc");
}

INSTANTIATE_TEST_SUITE_P(Environment, ProcRootsTest,
                         ::testing::Values(Case{"Unset", std::nullopt, "/proc"}, Case{"Empty", "", "/proc"},
                                           Case{"Set", "/data/host/proc", "/data/host/proc"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quenmar::lib::common
