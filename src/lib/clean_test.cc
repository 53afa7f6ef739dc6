// Cleaning the work directory before a run, on the simulated device.

#include "lib/clean.h"

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lib/sim_state_test.h"
#include "runtime/process.h"
#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::lib {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The order matters: the first test builds the expected "Cleaning" lines from this list and
// compares them in sequence. The last four names are also the ones that CleanResults empties, in
// the same order.
const char* const kCleaned[] = {"probe.log",        "probe.err",     "probe.results", "probe-dumpsys.results",
                                "testsStatus.json", "tests.timeline"};

// Cuts the text at each newline and drops whatever follows the last one, so "a\n\nb\nrest" gives
// "a", "" and "b", and a text without a newline gives nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Keeps the order and the duplicates, so that callers can check the sequence and the number of log
// lines as well as their presence.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// Runs Clean, checks that it succeeded and wrote "clean", and returns the
// console lines.
std::string CleanAndLog() {
  testing::CaptureFd out(1);
  const base::Status cleaned = Clean();
  // The capture ends before the checks below, because gtest reports failures on standard output
  // too and they would otherwise land in the log.
  std::string log = out.Stop();
  EXPECT_TRUE(cleaned) << cleaned.error().message();
  // Compares the whole file, so a remainder of a longer earlier status such as "success and more"
  // would fail here.
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "clean");
  return log;
}

// Gives each test a reset simulated device and a leftover script to run. Children begun with Start
// stay listed until the test forgets them; TearDown kills and reaps the rest.
class CleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SimState({"reset"});
    script_ = util::PrefixPath("dumpsys.sh");
    // The script loops without end, so a process running it ends only through a signal, which the
    // tests can then tell apart.
    testing::WriteFileOrDie(script_, "while :; do sleep 0.1; done\n");
  }
  void TearDown() override {
    // Every id in the list must belong to a child not yet waited for. After a wait the system may
    // give the number to another process, and this loop would kill that one.
    for (const pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      (void)runtime::WaitProcess(pid);
    }
    testing::SimState({"reset"});
  }

  pid_t Start(std::vector<std::string> args) {
    auto pid = runtime::StartProcess({.program = "sh", .args = std::move(args)});
    EXPECT_TRUE(pid) << pid.error().message();
    // A failed start is not recorded: TearDown would otherwise pass -1 to kill, which signals
    // every process the caller may signal.
    if (!pid) return -1;
    started_.push_back(*pid);
    return *pid;
  }

  // Forgets a child the test has waited for itself.
  void Forget(pid_t pid) { std::erase(started_, pid); }

  std::string script_;
  // Children started by the test and not yet waited for.
  std::vector<pid_t> started_;
};

// Covers the three things Clean does to files: names that match a leftover pattern go, result
// files become empty, and the status is replaced. Near misses must survive untouched.
TEST_F(CleanTest, RemovesLeftoversEmptiesResultFilesAndWritesClean) {
  for (const char* name : {"probe-dumpsys-com.a.txt", "probe-dumpsys-com.b.txt", "out-com.a.txt"}) {
    testing::WriteFileOrDie(util::PrefixPath(name), "leftover");
  }
  // "probe-dumpsys.results" is only emptied, not removed with the others;
  // a missing file is created empty.
  for (const char* name : kCleaned) testing::WriteFileOrDie(util::PrefixPath(name), "earlier run");
  (void)base::RemoveFile(util::PrefixPath("testsStatus.json"));
  // Each name misses the patterns in its own way: text after ".txt", text before "probe-dumpsys",
  // and an unrelated name.
  const char* const kept[] = {"probe-dumpsys-com.a.txt.bak", "my-probe-dumpsys-x.txt", "job.txt"};
  for (const char* name : kept) testing::WriteFileOrDie(util::PrefixPath(name), "keep");
  // Longer than "clean", so that overwriting without shortening the file would show up in
  // CleanAndLog.
  testing::WriteFileOrDie(util::PrefixPath("test.status"), "success and more");

  const std::string log = CleanAndLog();

  for (const char* name : {"probe-dumpsys-com.a.txt", "probe-dumpsys-com.b.txt", "out-com.a.txt"}) {
    EXPECT_FALSE(testing::FileExists(util::PrefixPath(name))) << name;
  }
  // Every name is expected in the log, including testsStatus.json, which did not exist before the
  // run and must exist, empty, after it.
  std::vector<std::string> expected;
  for (const char* name : kCleaned) {
    EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath(name)), "") << name;
    expected.push_back("Cleaning " + util::PrefixPath(name));
  }
  EXPECT_THAT(LinesStartingWith(log, "Cleaning "), ElementsAreArray(expected));
  for (const char* name : kept) {
    EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath(name)), "keep") << name;
    (void)base::RemoveFile(util::PrefixPath(name));
  }
}

// Runs the real search against live shells, once for each of two Android levels. Only the two
// shells running the script at its exact path may end; an inline loop and a script at another path
// must go on.
TEST_F(CleanTest, StopsLeftoverScriptsAndLeavesOtherShellsAlone) {
  testing::TempDir elsewhere;
  // The path ends in the whole text of script_ but begins elsewhere, so a plain substring search
  // would wrongly take this process for a leftover.
  const std::string other_script = elsewhere.WriteFile("x" + script_, "while :; do sleep 0.1; done\n");
  for (const char* level : {"23", "22"}) {
    SCOPED_TRACE(level);
    testing::SimState({"set", "android.api", level});
    // New processes are needed in each round, since the first round ends its own two. The
    // unrelated and moved shells of level 23 are still running during level 22 and must not raise
    // the counts there.
    const pid_t first = Start({script_, "com.a"});
    const pid_t second = Start({script_, "com.b"});
    const pid_t unrelated = Start({"-c", "while :; do sleep 0.1; done"});
    const pid_t moved = Start({other_script, "com.a"});

    const std::string log = CleanAndLog();

    EXPECT_THAT(log, HasSubstr("Running top command to search for remaining dumpsys processes\nandroidVersion: " +
                               std::string(level) + "\n"));
    for (const pid_t pid : {first, second}) {
      // SIGTERM shows that Clean ended the child, as TearDown uses SIGKILL. The child has been
      // waited for by then, so it must be forgotten.
      EXPECT_EQ(testing::EndingSignal(pid), SIGTERM) << pid;
      Forget(pid);
      EXPECT_THAT(log, HasSubstr("Killing pid : " + std::to_string(pid) + "\n"));
    }
    EXPECT_EQ(LinesStartingWith(log, "Dumpsys process detected: ").size(), 2u) << log;
    for (const std::string& line : LinesStartingWith(log, "Dumpsys process detected: ")) {
      // At level 23 the detected line carries the full command line, at level 22 only the process
      // name. The conversion to std::string makes this a comparison of text and not of pointers.
      EXPECT_THAT(line, HasSubstr(level == std::string("23") ? " sh " + script_ + " com." : " sh"));
    }
    EXPECT_TRUE(testing::StillRunning(unrelated));
    EXPECT_TRUE(testing::StillRunning(moved));
    // The newline in the searched text keeps one id from matching the start of a longer one, as 12
    // would in "Killing pid : 123".
    EXPECT_THAT(log, Not(HasSubstr("Killing pid : " + std::to_string(unrelated) + "\n")));
    EXPECT_THAT(log, Not(HasSubstr("Failed")));
  }
}

// Without a usable version there is no search and no kill, so one script process can serve all
// cases and must outlive them. Emptying the files and writing the status still have to succeed.
TEST_F(CleanTest, VersionProblemsAreLoggedAndTheCleaningGoesOn) {
  const pid_t script = Start({script_, "com.a"});
  const struct {
    const char* sdk;
    const char* getprop;
    const char* logged;
  } cases[] = {
      {"", "ok",
       "Failed to clean dumpsys processes. Can't convert android version from string to int. Reason: "
       "integer \"\": invalid syntax\n"},
      {"23 ", "ok",
       "Failed to clean dumpsys processes. Can't convert android version from string to int. Reason: "
       "integer \"23 \": invalid syntax\n"},
      {"23", "fail", "Failed to clean dumpsys processes. Can't get android version. Reason: exit status 1\n"},
  };
  // Both settings are written in every round because the simulated state carries over from the
  // round before. The text "23 " shows that a trailing blank is not trimmed before the conversion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sdk);
    testing::SimState({"set", "android.api", c.sdk});
    testing::SimState({"set", "getprop", c.getprop});
    // Written anew each round, so that finding the file empty afterwards is the work of this
    // round's Clean.
    testing::WriteFileOrDie(util::PrefixPath("probe.results"), "rows");
    const std::string log = CleanAndLog();
    EXPECT_THAT(log,
                HasSubstr("Running top command to search for remaining dumpsys processes\n" + std::string(c.logged)));
    // The error texts say "android version" with a blank, so they do not match; only the line
    // logged after a successful conversion would.
    EXPECT_THAT(log, Not(HasSubstr("androidVersion")));
    EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("probe.results")), "");
    EXPECT_TRUE(testing::StillRunning(script));
  }

  // Without any getprop on the search path.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  // The search path is restored right after this call, before TearDown needs it. The simulated
  // getprop is still set to fail, but the expected reason differs: no program was found, rather
  // than exit status 1.
  const std::string log = CleanAndLog();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_THAT(log, HasSubstr("Failed to clean dumpsys processes. Can't get android version. Reason: no program "
                             "\"getprop\" in the search path (PATH)\n"));
}

// A process viewer that prints a fixed listing, in front of the sim's.
class CannedTopTest : public CleanTest {
 protected:
  // Installs a script named top that ignores its arguments and prints the given text as it is. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void UseListing(const std::string& listing) {
    dir_.WriteFile("listing.txt", listing);
    const std::string top = dir_.WriteFile("top", "#!/bin/sh\ncat '" + dir_.Path("listing.txt") + "'\n");
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  }
  testing::TempDir dir_;
  // Declared after dir_, whose path it needs when it is built; it is also destroyed first, while
  // the directory still exists.
  testing::PrependPath path_{dir_.path()};
};

// In a line that counts, "sh" is the 12th field and the script path the 13th. The line for
// 2147483602 lacks "sh", which moves the path to the 12th place, so it is passed over although it
// names the script.
TEST_F(CannedTopTest, ShortLinesAndFailedKillsAreSkipped) {
  const pid_t script = Start({script_, "com.a"});
  const std::string pid = std::to_string(script);
  // Ids above any pid limit: should a wrong line be taken, its kill fails
  // rather than reach a real process.
  UseListing(
      // Too few fields for the 13th: skipped.
      "2147483601 dumpsys.sh\n"
      "2147483602 shell 20 0 10M 2M 1M S 0.0 0.0 0:00.01 " +
      script_ +
      "\n"
      // A process that is gone by now: its kill fails, the next line is taken.
      "2147483600 shell 20 0 10M 2M 1M S 0.0 0.0 0:00.01 sh " +
      script_ + " com.gone\n" + pid + " shell 20 0 10M 2M 1M S 0.0 0.0 0:00.01 sh " + script_ + " com.a\n");

  const std::string log = CleanAndLog();

  EXPECT_THAT(LinesStartingWith(log, "Killing pid : "),
              ElementsAreArray(std::vector<std::string>{"Killing pid : 2147483600", "Killing pid : " + pid}));
  // The three lines must follow each other directly: the failed kill is reported and the loop goes
  // on to the next match.
  EXPECT_THAT(log, HasSubstr("Killing pid : 2147483600\n"
                             "Failed to clean dumpsys processes. Can't kill pid. Reason: exit status 1\n"
                             "Dumpsys process detected: " +
                             pid));
  EXPECT_EQ(testing::EndingSignal(script), SIGTERM);
  Forget(script);
}

// The viewer itself works here; the failure comes from finding no line that fits, and it is logged
// as a failed listing. CleanAndLog still expects Clean as a whole to succeed.
TEST_F(CannedTopTest, NoMatchingLineIsAListingFailure) {
  UseListing("  1 root 20 0 10M 2M 1M S 0.0 0.0 0:00.01 /init\n");
  const std::string log = CleanAndLog();
  EXPECT_THAT(log, HasSubstr("androidVersion: 35\n"
                             "Failed to clean dumpsys processes. Can't run top command. Reason: exit status 1\n"));
}

// The old listing shows only a process name, so the script has to be found in the process's own
// command line. Both conditions are needed, and the listing offers lines that meet just one.
TEST_F(CannedTopTest, OldListingNeedsTheNameColumnAndTheScriptInTheCommandLine) {
  testing::SimState({"set", "android.api", "22"});
  const pid_t script = Start({script_, "com.a"});
  const pid_t unrelated = Start({"-c", "while :; do sleep 0.1; done"});
  // The name is the 10th field of such a line; the short line below has "sh" as its 5th.
  const auto line = [](pid_t pid, const std::string& name) {
    return std::to_string(pid) + "  0   0% S     1   9536K   1308K  fg shell    " + name + "\n";
  };
  // In order: the right name but another command line, the right process under another name, too
  // few fields, and the one line that counts. Taking the second line as well would log the same id
  // twice.
  UseListing(line(unrelated, "sh") + line(script, "/system/bin/sh") + "2147483601  0   0% S   sh\n" +
             line(script, "sh"));

  const std::string log = CleanAndLog();

  EXPECT_THAT(LinesStartingWith(log, "Killing pid : "),
              ElementsAreArray(std::vector<std::string>{"Killing pid : " + std::to_string(script)}));
  EXPECT_EQ(testing::EndingSignal(script), SIGTERM);
  Forget(script);
  EXPECT_TRUE(testing::StillRunning(unrelated));
}

// Calls Clean directly, since CleanAndLog expects success and reads the status file, which is a
// directory here.
TEST_F(CleanTest, FailsOnlyWhenCleanCannotBeWritten) {
  // A leftover that cannot be removed, and a status file that cannot be
  // written: directories in their place.
  const std::string stuck = util::PrefixPath("probe-dumpsys-stuck.txt");
  const std::string status = util::PrefixPath("test.status");
  ASSERT_EQ(::mkdir(stuck.c_str(), 0755), 0);
  (void)base::RemoveFile(status);
  ASSERT_EQ(::mkdir(status.c_str(), 0755), 0);
  testing::CaptureFd out(1);
  const base::Status cleaned = Clean();
  const std::string log = out.Stop();
  ::rmdir(stuck.c_str());
  ::rmdir(status.c_str());
  EXPECT_THAT(log, HasSubstr("Error while removing file " + stuck + ": remove " + stuck + ": is a directory\n"));
  // The file is emptied after the failed removal, which shows that a stuck leftover does not end
  // the cleaning.
  EXPECT_THAT(log, HasSubstr("Cleaning " + util::PrefixPath("testsStatus.json") + "\n"));
  ASSERT_FALSE(cleaned);
  // The error names a rename: the status reaches its place by renaming, which cannot replace a
  // directory with a file.
  EXPECT_EQ(cleaned.error().message(), "rename " + status + ": is a directory");
}

TEST(CleanResultsTest, EmptiesOnlyTheResultFiles) {
  for (const char* name : kCleaned) testing::WriteFileOrDie(util::PrefixPath(name), "content");
  // A missing one is created empty.
  (void)base::RemoveFile(util::PrefixPath("probe-dumpsys.results"));
  testing::CaptureFd out(1);
  EXPECT_TRUE(CleanResults());
  const std::string log = out.Stop();
  // Compares the whole output, so a dumpsys search or a line for either log file would fail the
  // test.
  EXPECT_EQ(log, "Cleaning " + util::PrefixPath("probe.results") + "\nCleaning " +
                     util::PrefixPath("probe-dumpsys.results") + "\nCleaning " + util::PrefixPath("testsStatus.json") +
                     "\nCleaning " + util::PrefixPath("tests.timeline") + "\n");
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("probe.log")), "content");
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("probe.err")), "content");
  for (const char* name : {"probe.results", "probe-dumpsys.results", "testsStatus.json", "tests.timeline"}) {
    EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath(name)), "") << name;
  }
}

}  // namespace
}  // namespace quenmar::lib
