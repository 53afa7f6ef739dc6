#include "lib/probes/dumpsys/script.h"

#include <chrono>
#include <cstdlib>

#include <sys/stat.h>
#include <string>

#include <gtest/gtest.h>

#include "testing/run.h"
#include "testing/temp_dir.h"

namespace quenmar::lib::probes::dumpsys {
namespace {

TEST(DumpsysScriptTest, TextForTheWorkDirectory) {
  EXPECT_EQ(DumpsysScript("/data/local/tmp/velmoran/"),
            "#!/system/bin/sh\n"
            "\n"
            "timeout=$2\n"
            "\n"
            "if [ -z \"$timeout\" ]\n"
            "  then\n"
            "    timeout=18000\n"
            "fi\n"
            "\n"
            "i=\"1\"\n"
            "while [ $i -lt $timeout ]\n"
            "    do ( dumpsys meminfo $1> \"/data/local/tmp/velmoran/out-$1.txt\" ) & pid=$!\n"
            "\t( sleep 0.5 && kill -HUP $pid ) 2>/dev/null & watcher=$!\n"
            "\twait $pid 2>/dev/null && pkill -HUP -P $watcher\n"
            "\tcp \"/data/local/tmp/velmoran/out-$1.txt\" \"/data/local/tmp/velmoran/probe-dumpsys-$1.txt\"\n"
            "\ti=$((i+1))\n"
            "\tsleep 0.1\n"
            "done");
}

// Runs the script with a dumpsys of the test's own in front of PATH.
class DumpsysScriptRunTest : public ::testing::Test {
 protected:
  testing::RunResult RunScript(const std::string& dumpsys_body, const std::string& passes) {
    const std::string tool = dir_.WriteFile("bin/dumpsys", "#!/bin/sh\n" + dumpsys_body);
    ::chmod(tool.c_str(), 0755);
    const std::string script = dir_.WriteFile("work/dumpsys.sh", DumpsysScript(dir_.Path("work/")));
    testing::RunOptions options;
    options.env["PATH"] = dir_.Path("bin") + ":" + std::getenv("PATH");
    return testing::Run({"/bin/sh", script, "com.velmoran.demo.app", passes}, options);
  }

  testing::TempDir dir_;
};

TEST_F(DumpsysScriptRunTest, MakesOnePassFewerThanItsCount) {
  const std::string passes = dir_.Path("passes");
  const testing::RunResult run =
      RunScript("echo \"$1 $2\" >> " + passes + "\necho \"Views: $(wc -l < " + passes + ")\"\n", "4");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::ReadFileOrDie(passes), "meminfo com.velmoran.demo.app\nmeminfo com.velmoran.demo.app\n"
                                            "meminfo com.velmoran.demo.app\n");
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work/probe-dumpsys-com.velmoran.demo.app.txt")), "Views: 3\n");
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work/out-com.velmoran.demo.app.txt")), "Views: 3\n");
}

TEST_F(DumpsysScriptRunTest, CutsOffADumpsysThatHangs) {
  const auto start = std::chrono::steady_clock::now();
  const testing::RunResult run = RunScript("echo 'Views: 8'\nexec sleep 30 </dev/null >/dev/null 2>&1\n", "2");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(run.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(testing::ReadFileOrDie(dir_.Path("work/probe-dumpsys-com.velmoran.demo.app.txt")), "Views: 8\n");
}

}  // namespace
}  // namespace quenmar::lib::probes::dumpsys
