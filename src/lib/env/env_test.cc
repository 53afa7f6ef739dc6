#include "lib/env/env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "lib/procfs/descriptor_budget.h"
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

  // A new command line in the same file, as a process that renames itself.
  void Rename(const std::string& name, std::string_view cmdline) {
    quenmar::testing::WriteFileOrDie(root_ + "/" + name + "/cmdline", cmdline);
  }

  // The process ends: like the kernel's, its command line reads empty
  // from then on (also through a descriptor kept open), and its entry goes.
  void End(const std::string& name) {
    const std::string cmdline = root_ + "/" + name + "/cmdline";
    quenmar::testing::WriteFileOrDie(cmdline, "");
    ::unlink(cmdline.c_str());
    ::rmdir((root_ + "/" + name).c_str());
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

// The descriptors this process has open.
std::size_t OpenDescriptors() { return ListingOrder("/proc/self/fd").size() - 3; }  // ".", "..", the listing's own

// Discovery with descriptors kept from one listing to the next, and with
// every file opened, read and closed (no budget), and with a budget that
// runs out, over one process directory as processes come, rename
// themselves, end, and hand their ids on: the lists are the same.
TEST(EnvKeptFilesTest, EveryBudgetListsTheSameProcesses) {
  struct Step {
    std::string what;
    std::function<void(FakeProc&)> change;
  };
  const Step steps[] = {
      {"start",
       [](FakeProc& proc) {
         proc.Add("9", "com.example.app\0"sv);
         proc.Add("12", "zygote\0"sv);
         proc.Add("30", ""sv);  // a kernel thread
         proc.Add("31", "/system/bin/sh\0"sv);
         proc.Add("95", "com.example.app:remote\0"sv);
       }},
      {"unchanged", [](FakeProc&) {}},
      {"renamed after start", [](FakeProc& proc) { proc.Rename("12", "com.example.app\0"sv); }},
      {"new process", [](FakeProc& proc) { proc.Add("120", "com.example.app:push\0"sv); }},
      {"ended", [](FakeProc& proc) { proc.End("95"); }},
      {"ended, not yet reaped", [](FakeProc& proc) { proc.Rename("9", ""sv); }},
      // (The kernel fails the reads of a reaped process's files with
      // ESRCH, so its id can be taken between two listings; a directory of
      // ordinary files cannot show that, only a listing between the two.)
      {"reaped", [](FakeProc& proc) { proc.End("9"); }},
      {"id taken by another program", [](FakeProc& proc) { proc.Add("9", "/system/bin/sh\0"sv); }},
      {"id taken by the package again",
       [](FakeProc& proc) {
         proc.End("31");
         proc.Add("31", "com.example.app\0"sv);
       }},
      {"renamed away", [](FakeProc& proc) { proc.Rename("120", "com.other\0"sv); }},
      {"all end",
       [](FakeProc& proc) {
         for (const char* name : {"9", "12", "30", "31", "120"}) proc.End(name);
       }},
  };

  const std::size_t descriptors_before = OpenDescriptors();
  {
    FakeProc proc;
    Env kept({"com.example.app"}, proc.root(), 1000);
    Env old_way({"com.example.app"}, proc.root(), 0);
    Env tight({"com.example.app"}, proc.root(), 2);
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.change(proc);
      for (Env* env : {&kept, &old_way, &tight}) ASSERT_TRUE(env->Refresh().has_value());
      EXPECT_EQ(Pids(kept), Pids(old_way));
      EXPECT_EQ(Pids(tight), Pids(old_way));
      // One descriptor per listed command line, as far as the budget goes.
      const std::size_t listed = ListingOrder(proc.root()).size() - 2;
      EXPECT_EQ(kept.Files().KeptDescriptors(), listed);
      EXPECT_LE(tight.Files().KeptDescriptors(), 2u);
      EXPECT_EQ(old_way.Files().KeptDescriptors(), 0u);
    }
    EXPECT_THAT(Pids(kept), IsEmpty());
    EXPECT_EQ(kept.Files().KeptDescriptors(), 0u);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors_before);
}

TEST(EnvKeptFilesTest, ProcessesPastTheBudgetGetDescriptorsOnceOthersEnd) {
  FakeProc proc;
  for (const char* name : {"10", "11", "12", "13"}) proc.Add(name, "com.example.app\0"sv);
  Env env({"com.example.app"}, proc.root(), 2);
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_EQ(Pids(env), InListingOrder(proc.root(), {10, 11, 12, 13}));
  EXPECT_EQ(env.Files().KeptDescriptors(), 2u);

  proc.End("10");
  proc.End("11");
  proc.End("12");
  // The listing that finds them gone gives their descriptors back; the
  // next one may use them.
  for (int listing = 0; listing < 2; ++listing) {
    ASSERT_TRUE(env.Refresh().has_value());
    EXPECT_EQ(Pids(env), (std::vector<std::int32_t>{13}));
  }
  EXPECT_EQ(env.Files().KeptDescriptors(), 1u);
  EXPECT_EQ(env.Files().KeptFilesOf(13), 1u);
}

// The command line of a real process, as an app's zygote child takes its
// package name after it started: found at the first listing after.
TEST(EnvKeptFilesTest, ProcessRenamedAfterStartIsFoundAtTheNextListing) {
  TempDir dir;
  const std::string go = dir.Path("go");
  NamedProcess child(
      "com.example.zygote",
      {"bash", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exec -a com.example.app sleep 60", go});
  ASSERT_FALSE(::testing::Test::HasFailure());
  Env env = New({"com.example.app"});
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), Not(::testing::Contains(child.pid())));

  quenmar::testing::WriteFileOrDie(go, "");
  const std::string cmdline = "/proc/" + std::to_string(child.pid()) + "/cmdline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!base::ReadFile(cmdline).value_or("").starts_with("com.example.app")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never renamed itself";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(env.Refresh().has_value());
  EXPECT_THAT(Pids(env), ElementsAreArray({static_cast<std::int32_t>(child.pid())}));
}

// A real process that ends takes its kept files with it, and the count of
// open descriptors is back where it was once the table is gone.
TEST(EnvKeptFilesTest, EndedProcessDropsItsDescriptors) {
  procfs::RaiseOpenFilesLimit();  // room for every process on a busy machine
  const std::size_t descriptors_before = OpenDescriptors();
  {
    Env env = New({"com.example.ending"});
    std::int32_t pid;
    {
      NamedProcess ending("com.example.ending");
      ASSERT_FALSE(::testing::Test::HasFailure());
      pid = ending.pid();
      ASSERT_TRUE(env.Refresh().has_value());
      EXPECT_THAT(Pids(env), ElementsAreArray({pid}));
      for (auto file : {procfs::ProcessFile::kStat, procfs::ProcessFile::kStatm}) {
        EXPECT_TRUE(env.Files().ReadProcessFile("/proc", pid, file).has_value());
      }
      EXPECT_EQ(env.Files().KeptFilesOf(pid), 3u);
    }
    // Ended and reaped, but listed still by a listing under way: its kept
    // files fail (ESRCH) and go.
    for (auto file : {procfs::ProcessFile::kStat, procfs::ProcessFile::kStatm}) {
      EXPECT_FALSE(env.Files().ReadProcessFile("/proc", pid, file).has_value());
    }
    EXPECT_EQ(env.Files().KeptFilesOf(pid), 1u);
    ASSERT_TRUE(env.Refresh().has_value());
    EXPECT_THAT(Pids(env), IsEmpty());
    EXPECT_EQ(env.Files().KeptFilesOf(pid), 0u);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors_before);
}

}  // namespace
}  // namespace quenmar::lib::env
