/*
 * Checks the extraction of the user id from package dump text, first on literal strings and then
 * through FindPackageIDs, which runs a simulated "dumpsys". The fixture steers that program
 * through environment variables: one names a package list, the other an exit code. Since these are
 * shared by the whole process, TearDown removes them again.
 */
#include "lib/helpers/package_ids.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::helpers {
namespace {

TEST(GrepPackageIDTest, TakesTheDigitsOfTheFirstMatch) {
  // A missing id stands for the expected error. Digits are returned as text, so "007" keeps its
  // zeros. A field without digits does not end the search: "userId=\nuserId=42" gives "42".
  const struct {
    const char* output;
    std::optional<std::string> id;
  } cases[] = {
      {"  Package [com.a] (1f2e):\n    userId=10123\n    pkg=Package{...}\n  sharedUser: userId=10999\n", "10123"},
      {"userId=10123\n", "10123"},
      {"userId=007x", "007"},
      {"userId=\nuserId=42\n", "42"},
      {"    userId=\n", std::nullopt},
      {"    appId=10123\n", "10123"},
      {"  Package [com.a] (1f2e):\n    appId=10093\n  sharedUser: userId=1000\n", "10093"},
      {"    appId=\n    userId=10094\n", "10094"},
      {"    AppId=10123\n", std::nullopt},
      {"    userid=10123\n", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe userId=55 \xc3\x28", "55"},
  };
  for (const auto& c : cases) {
    // Inputs serve as their own labels, as the cases have no names.
    SCOPED_TRACE(c.output);
    auto id = grepPackageID(c.output);
    if (c.id) {
      ASSERT_TRUE(id) << id.error().message();
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message(), "No matching content for userId");
    }
  }
}

// Runs the simulated device's "dumpsys package" with a package list of the
// test's own.
class FindPackageIDsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two packages share 10123, and the "-" entry stands for a package whose dump has output but
    // no usable id.
    const std::string list = dir_.WriteFile("packages.txt",
                                            "# package user-id\n"
                                            "com.velmoran.demo.app 10123\n"
                                            "com.velmoran.demo.shared 10123\n"
                                            "com.velmoran.demo.other 10456\n"
                                            "com.velmoran.demo.broken -\n");
    setenv("QUENMAR_SIM_PACKAGES", list.c_str(), 1);
    // Clears a value inherited from the environment, which would make the lookups fail.
    unsetenv("QUENMAR_SIM_DUMPSYS_EXIT");
  }
  void TearDown() override {
    unsetenv("QUENMAR_SIM_PACKAGES");
    unsetenv("QUENMAR_SIM_DUMPSYS_EXIT");
  }

  testing::TempDir dir_;
};

TEST_F(FindPackageIDsTest, OneIdPerPackageInOrder) {
  const std::vector<std::string> packages{"com.velmoran.demo.other", "com.velmoran.demo.app",
                                          "com.velmoran.demo.shared"};
  auto ids = FindPackageIDs(packages);
  ASSERT_TRUE(ids) << ids.error().message();
  // The order follows the request, not the list file, and the repeated id is kept, so that result
  // i belongs to package i.
  EXPECT_EQ(*ids, (std::vector<std::string>{"10456", "10123", "10123"}));
}

TEST_F(FindPackageIDsTest, StopsAtTheFirstFailingPackage) {
  // Both rows contain a missing and a broken package, in opposite order. The message has to name
  // whichever comes first.
  const struct {
    std::vector<std::string> packages;
    const char* message;
  } cases[] = {
      {{"com.velmoran.demo.app", "com.velmoran.demo.missing", "com.velmoran.demo.broken"},
       "Could not find package com.velmoran.demo.missing. It doesn't seem to be installed"},
      {{"com.velmoran.demo.broken", "com.velmoran.demo.missing"},
       "Missing userId for package com.velmoran.demo.broken. Check its installation is correct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto ids = FindPackageIDs(c.packages);
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().message(), c.message);
  }
}

TEST_F(FindPackageIDsTest, PassesTheCommandFailureOnUnchanged) {
  setenv("QUENMAR_SIM_DUMPSYS_EXIT", "5", 1);
  const std::vector<std::string> packages{"com.velmoran.demo.app"};
  auto ids = FindPackageIDs(packages);
  ASSERT_FALSE(ids);
  // The text carries no package name, unlike the other two errors.
  EXPECT_EQ(ids.error().message(), "Exit code error: 5");
}

TEST_F(FindPackageIDsTest, EmptyListRunsNothing) {
  // No "dumpsys" can be found: any run would fail.
  const char* saved = std::getenv("PATH");
  // A copy is needed because the following setenv may invalidate the pointer.
  const std::string path = saved != nullptr ? saved : "";
  setenv("PATH", dir_.path().c_str(), 1);
  auto ids = FindPackageIDs({});
  // PATH is restored before the assertions, since a fatal one leaves the test at once and later
  // tests would then find no programs.
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_TRUE(ids->empty());

  // The counterpart to the empty list: with the same PATH a single package does fail, which shows
  // that a run above would have been noticed.
  setenv("PATH", dir_.path().c_str(), 1);
  const std::vector<std::string> packages{"com.velmoran.demo.app"};
  auto failed = FindPackageIDs(packages);
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Command error: no program \"dumpsys\" in the search path (PATH)");
}

// Works without the fixture, so no package list is set here and the simulated device answers from
// its own data.
TEST(FindPackageIDsSimulatedDeviceTest, KnowsTheDemoApp) {
  const std::vector<std::string> packages{"com.velmoran.demo.app"};
  auto ids = FindPackageIDs(packages);
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(*ids, std::vector<std::string>{"10123"});
}

}  // namespace
}  // namespace quenmar::lib::helpers
