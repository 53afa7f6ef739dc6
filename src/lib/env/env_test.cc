#include "lib/env/env.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "testing/named_process.h"
#include "testing/temp_dir.h"

namespace quenmar::lib::env {
namespace {

using quenmar::testing::NamedProcess;
using quenmar::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::vector<std::int32_t> Pids(const Env& env) { return {env.ProcessPIDs().begin(), env.ProcessPIDs().end()}; }

// The entry names of `dir` in the order the directory lists them.
std::vector<std::string> ListingOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "cannot list " << dir;
    return names;
  }
  while (const dirent* entry = ::readdir(d)) names.emplace_back(entry->d_name);
  ::closedir(d);
  return names;
}

// `wanted`, ordered as `dir` lists them.
std::vector<std::int32_t> InListingOrder(const std::string& dir, const std::vector<std::int32_t>& wanted) {
  std::vector<std::int32_t> ordered;
  for (const auto& name : ListingOrder(dir)) {
    for (const auto pid : wanted) {
      if (name == std::to_string(pid)) ordered.push_back(pid);
    }
  }
  return ordered;
}

// A process directory of our own making.
class FakeProc {
 public:
  FakeProc() : root_(dir_.Path("proc")) { ::mkdir(root_.c_str(), 0755); }

  const std::string& root() const { return root_; }

  // An entry with a command line; without one when `cmdline` is absent.
  void Add(const std::string& name, std::optional<std::string_view> cmdline) {
    ::mkdir((root_ + "/" + name).c_str(), 0755);
    if (cmdline) quenmar::testing::WriteFileOrDie(root_ + "/" + name + "/cmdline", *cmdline);
  }

 private:
  TempDir dir_;
  std::string root_;
};

using namespace std::string_view_literals;

class EnvFakeProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc_.Add("9", "com.example.app\0"sv);
    proc_.Add("95", "com.example.app:remote\0--flag\0"sv);
    proc_.Add("9123", "com.example.app"sv);
    proc_.Add("0123", "com.example.app\0"sv);  // not a process directory
    proc_.Add("self", "com.example.app\0"sv);
    proc_.Add("net", std::nullopt);
    proc_.Add("42", std::nullopt);  // ended before its command line was read
    proc_.Add("43", "com.exam"sv);  // shorter than the package name
    proc_.Add("44", ""sv);          // a kernel thread
    proc_.Add("45", "/system/bin/sh\0com.example.app\0"sv);
  }

  FakeProc proc_;
};

TEST_F(EnvFakeProcTest, ListsMatchingProcessesInListingOrder) {
  Env env({"com.example.app"}, proc_.root());
  EXPECT_THAT(Pids(env), IsEmpty());
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), ElementsAreArray(InListingOrder(proc_.root(), {9, 95, 9123})));
}

TEST_F(EnvFakeProcTest, EmptyPackageMatchesEveryReadableCommandLine) {
  Env env({""}, proc_.root());
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), ElementsAreArray(InListingOrder(proc_.root(), {9, 95, 9123, 43, 44, 45})));
}

TEST_F(EnvFakeProcTest, ProcessMatchingSeveralPackagesIsListedOnce) {
  Env env({"com.example", "com.example.app", "com.example.app:remote"}, proc_.root());
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), ElementsAreArray(InListingOrder(proc_.root(), {9, 95, 9123})));
}

TEST_F(EnvFakeProcTest, NoMatchingProcessGivesAnEmptyList) {
  Env env({"com.absent"}, proc_.root());
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), IsEmpty());
}

TEST_F(EnvFakeProcTest, EntryNameThatIsNotANumberFailsWithTheListSoFar) {
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"7x", R"(integer "7x": invalid syntax)"},
      {"99999999999", R"(integer "99999999999": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    proc.Add("9", "com.example.app"sv);
    proc.Add("95", "com.example.app"sv);
    proc.Add("9123", "com.example.app"sv);
    proc.Add(c.name, "com.example.app"sv);
    std::vector<std::int32_t> before;
    for (const auto& name : ListingOrder(proc.root())) {
      if (name == c.name) break;
      if (name[0] >= '1' && name[0] <= '9') before.push_back(std::stoi(name));
    }
    Env env({"com.example.app"}, proc.root());
    auto refreshed = env.Refresh();
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().message(), c.error);
    EXPECT_THAT(Pids(env), ElementsAreArray(before));
  }
}

TEST_F(EnvFakeProcTest, MissingDirectoryFailsAndKeepsThePreviousList) {
  Env env({"com.example.app"}, proc_.root());
  ASSERT_TRUE(env.Refresh().has_value());
  const auto previous = Pids(env);
  ASSERT_THAT(previous, Not(IsEmpty()));

  const std::string moved = proc_.root() + ".moved";
  ASSERT_EQ(::rename(proc_.root().c_str(), moved.c_str()), 0);
  auto refreshed = env.Refresh();
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().message(), "open " + proc_.root() + ": no such file or directory");
  EXPECT_EQ(Pids(env), previous);

  // The next refresh looks again.
  ASSERT_EQ(::rename(moved.c_str(), proc_.root().c_str()), 0);
  proc_.Add("77", "com.example.app"sv);
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), ElementsAreArray(InListingOrder(proc_.root(), {9, 95, 9123, 77})));
}

TEST_F(EnvFakeProcTest, CopiesAreIndependent) {
  Env env({"com.example.app"}, proc_.root());
  ASSERT_TRUE(env.Refresh().has_value());
  const Env copy = env;
  const auto before = Pids(copy);

  proc_.Add("77", "com.example.app"sv);
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_EQ(Pids(copy), before);
  EXPECT_THAT(Pids(env), ElementsAreArray(InListingOrder(proc_.root(), {9, 95, 9123, 77})));

  Env other = copy;
  ASSERT_TRUE(other.Refresh().has_value());
  EXPECT_EQ(Pids(other), Pids(env));
  EXPECT_EQ(Pids(copy), before);
}

TEST_F(EnvFakeProcTest, AssignedEnvMatchesItsOwnLongerPackages) {
  const std::string longName(300, 'p');
  proc_.Add("88", longName + ":remote");
  Env env({"c"}, proc_.root());
  ASSERT_TRUE(env.Refresh().has_value());
  env = Env({longName}, proc_.root());
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), ElementsAreArray({88}));
}

// Against the real process directory, with processes named like an app's.
TEST(EnvTest, FindsTheProcessesOfThePackages) {
  NamedProcess main("com.example.app");
  NamedProcess remote("com.example.app:remote");
  NamedProcess longer("com.example.application");
  NamedProcess other("com.other.app");
  // A shell that was handed the package as an argument, as the dumpsys
  // scripts are.
  NamedProcess shell("sh", {"bash", "-c", "sleep 60; exit", "com.example.app"});
  ASSERT_FALSE(::testing::Test::HasFailure());

  Env env = New({"com.example", "com.example.app"});
  EXPECT_EQ(std::vector<std::string>(env.Packages().begin(), env.Packages().end()),
            (std::vector<std::string>{"com.example", "com.example.app"}));
  ASSERT_TRUE(env.Refresh().has_value());
  auto pids = Pids(env);
  EXPECT_THAT(pids, UnorderedElementsAre(main.pid(), remote.pid(), longer.pid()));
  EXPECT_EQ(pids, InListingOrder("/proc", pids));
  EXPECT_THAT(base::ReadFile("/proc/" + std::to_string(shell.pid()) + "/cmdline").value_or(""),
              ::testing::HasSubstr(std::string("\0com.example.app\0", 17)))
      << "the shell was gone before the refresh";
}

TEST(EnvTest, EmptyPackageMatchesOurOwnProcess) {
  Env env = New({""});
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), ::testing::Contains(static_cast<std::int32_t>(::getpid())));
}

TEST(EnvTest, ProcessThatEndedIsNoLongerListed) {
  Env env = New({"com.example.gone"});
  {
    NamedProcess gone("com.example.gone");
    ASSERT_TRUE(env.Refresh().has_value());
    EXPECT_THAT(Pids(env), ElementsAreArray({static_cast<std::int32_t>(gone.pid())}));
  }
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), IsEmpty());
}

}  // namespace
}  // namespace quenmar::lib::env
