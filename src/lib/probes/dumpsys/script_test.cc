/*
 * Runs the generated script under /bin/sh with a fake dumpsys and checks the files it leaves
 * behind. PrepareScript writes the fake tool and the script into a temporary directory, puts the
 * tool's directory first in PATH through options_, and returns the command line. Tests with a pass
 * count wait for the script's end through RunScript; the one without a count starts it as a child
 * and polls the files.
 */
#include "lib/probes/dumpsys/script.h"

#include <chrono>
#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/run.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace quenmar::lib::probes::dumpsys {
namespace {

// Runs the script with a dumpsys of the test's own in front of PATH.
class DumpsysScriptRunTest : public ::testing::Test {
 protected:
  // The command line that runs the script, written for `work_dir`, with
  // the pass count `passes` when it is given.
  std::vector<std::string> PrepareScript(const std::string& dumpsys_body, const std::optional<std::string>& passes,
                                         const std::string& work_dir = "work/") {
    const std::string tool = dir_.WriteFile("bin/dumpsys", "#!/bin/sh\n" + dumpsys_body);
    ::chmod(tool.c_str(), 0755);
    const std::string script = dir_.WriteFile(work_dir + "dumpsys.sh", DumpsysScript(dir_.Path(work_dir)));
    // The real PATH stays behind the fake's directory because the script still needs sleep, cp and
    // pkill. PATH must be set in the environment of the test.
    options_.env["PATH"] = dir_.Path("bin") + ":" + std::getenv("PATH");
    std::vector<std::string> argv = {"/bin/sh", script, "com.velmoran.demo.app"};
    if (passes) argv.push_back(*passes);
    return argv;
  }

  testing::RunResult RunScript(const std::string& dumpsys_body, const std::string& passes,
                               const std::string& work_dir = "work/") {
    return testing::Run(PrepareScript(dumpsys_body, passes, work_dir), options_);
  }

  testing::TempDir dir_;
  testing::RunOptions options_;
};

// The script counts i from 1 while it is below the count, so 4 gives the passes 1, 2 and 3. The
// fake prints how many passes it has noted, so "Views: 3" shows that the file holds the last pass.
TEST_F(DumpsysScriptRunTest, MakesOnePassFewerThanItsCount) {
  const std::string passes = dir_.Path("passes");
  const testing::RunResult run =
      RunScript("echo \"$1 $2\" >> " + passes + "\necho \"Views: $(wc -l < " + passes + ")\"\n", "4");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::ReadFileOrDie(passes),
            "meminfo com.velmoran.demo.app\nmeminfo com.velmoran.demo.app\n"
            "meminfo com.velmoran.demo.app\n");
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work/probe-dumpsys-com.velmoran.demo.app.txt")), "Views: 3\n");
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work/out-com.velmoran.demo.app.txt")), "Views: 3\n");
}

TEST_F(DumpsysScriptRunTest, CutsOffADumpsysThatHangs) {
  const auto start = std::chrono::steady_clock::now();
  // The redirections keep the sleep from holding the output file or the inherited streams open.
  // What was printed before the hang must still reach the copy.
  const testing::RunResult run = RunScript("echo 'Views: 8'\nexec sleep 30 </dev/null >/dev/null 2>&1\n", "2");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(run.timed_out);
  // The limit lies below the 30 seconds of the sleep, so meeting it proves that the script did not
  // wait the sleep out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work/probe-dumpsys-com.velmoran.demo.app.txt")), "Views: 8\n");
}

TEST_F(DumpsysScriptRunTest, WithoutACountGoesOnUntilStopped) {
  // The fake dumpsys notes its first five passes only, so that the file
  // settles whatever the pace of the machine.
  const std::string passes = dir_.WriteFile("passes", "");
  // The default of 18000 passes with 0.1 seconds of sleep in each would take at least about 30
  // minutes, so the test cannot wait for the end.
  const testing::Child script(
      PrepareScript("[ $(wc -l < " + passes + ") -lt 5 ] && echo \"$1 $2\" >> " + passes + "\necho 'Views: 2'\n",
                    std::nullopt),
      options_);
  std::string expected;
  for (int pass = 0; pass < 5; ++pass) expected += "meminfo com.velmoran.demo.app\n";
  EXPECT_TRUE(testing::WaitForFile(passes, expected)) << testing::ReadFileOrDie(passes);
  EXPECT_TRUE(testing::WaitForFile(dir_.Path("work/probe-dumpsys-com.velmoran.demo.app.txt"), "Views: 2\n"));
}

TEST_F(DumpsysScriptRunTest, WorksInAWorkDirectoryWhoseNameHasSpaces) {
  const testing::RunResult run = RunScript("echo 'Views: 5'\n", "2", "work dir/");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work dir/probe-dumpsys-com.velmoran.demo.app.txt")), "Views: 5\n");
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work dir/out-com.velmoran.demo.app.txt")), "Views: 5\n");
}

}  // namespace
}  // namespace quenmar::lib::probes::dumpsys
