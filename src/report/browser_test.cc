// The report as a real browser shows it: headless Chromium loads the page,
// runs its scripts and dumps the resulting document. The page's own last
// script leaves on <body> how many charts and test rows it shows and how
// many script errors it met.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/run_dir.h"
#include "runtime/process.h"
#include "testing/run.h"
#include "testing/temp_dir.h"

namespace quenmar::report {
namespace {

using quenmar::testing::TempDir;

// Debian's package names its program "chromium"; other systems
// "chromium-browser".
std::string FindChromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto path = runtime::LookPath(name)) return *path;
  }
  return "";
}

// The value of the attribute `name` of the dumped document's <body>.
std::string BodyAttribute(const std::string& dom, const std::string& name) {
  const std::size_t body = dom.find("<body");
  if (body == std::string::npos) return "(no body)";
  const std::size_t body_end = dom.find('>', body);
  const std::string tag = dom.substr(body, body_end - body);
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "(no " + name + ")";
  const std::size_t from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindChromium();
    if (chromium_.empty()) {
      GTEST_SKIP() << "chromium is not installed (Debian package \"chromium\", see scripts/deps): "
                      "the report is not checked in a browser";
    }
  }

  // Writes the report of `run_dir` and returns the document after its
  // scripts ran.
  std::string RenderInBrowser(const std::string& run_dir) {
    const std::string html = out_.Path("report.html");
    const auto report = testing::Run({QUENMAR_REPORT_BINARY, run_dir, "-o", html});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    testing::RunOptions options;
    options.limit = std::chrono::seconds(180);
    // No sandbox: tests may run as root, where Chromium refuses it.
    const auto browser = testing::Run(
        {chromium_, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
         "--window-size=1280,900", "--user-data-dir=" + out_.Path("profile"), "--dump-dom", "file://" + html},
        options);
    EXPECT_EQ(browser.exit_code, 0) << browser.err;
    EXPECT_FALSE(browser.timed_out);
    return browser.out;
  }

  std::string chromium_;
  TempDir out_;
};

TEST_F(BrowserTest, ShowsOneChartPerColumnAndOneRowPerTestWithoutScriptErrors) {
  const std::string dom = RenderInBrowser(std::string(QUENMAR_REPORT_TESTDATA) + "/small_run");
  EXPECT_EQ(BodyAttribute(dom, "data-js-errors"), "0") << BodyAttribute(dom, "data-js-error");
  // Ten measured columns; four tests of the timeline and one known only from
  // testsStatus.json.
  EXPECT_EQ(BodyAttribute(dom, "data-charts"), "10");
  EXPECT_EQ(BodyAttribute(dom, "data-test-rows"), "5");
  EXPECT_EQ(Count(dom, "<svg class=\"chart\""), 10u);
  EXPECT_EQ(Count(dom, "<tr class=\"test-row"), 5u);
  EXPECT_EQ(Count(dom, "<tr class=\"test-row failed\""), 2u);
  EXPECT_NE(dom.find("data-column=\"SQL_MEMORY_USED\""), std::string::npos);
  // Four test spans on each chart, the two failed ones marked.
  EXPECT_EQ(Count(dom, "<rect class=\"span"), 40u);
  EXPECT_EQ(Count(dom, "<rect class=\"span failed\""), 20u);
}

TEST_F(BrowserTest, NamesFromTheRunFilesStayText) {
  TempDir run;
  const std::string script_name = "</script><script>document.body.setAttribute('data-pwned','script')</script>";
  const std::string tag_name = "<img src=x onerror=\"document.body.setAttribute('data-pwned','img')\">";
  run.WriteFile(kResultsFile,
                "timestamp,C_ID,<b id=injected>x</b>\n"
                "1700000000000,1.00,2\n1700000000200,2.00,3\n");
  run.WriteFile(
      kTimelineFile, "class,test,start,end,code\n\"" + script_name + "\",\"" + [&] {
        std::string quoted;
        for (char c : tag_name) {
          if (c == '"') quoted.push_back('"');
          quoted.push_back(c);
        }
        return quoted;
      }() + "\",1700000000000,1700000000200,-2\n");
  run.WriteFile(kTestsStatusFile, R"([{"Status":"failed","StackTrace":"\"><b id=\"injected2\">\u003c/td\u003e",)"
                                  R"("TestName":"x","TestGroupName":"y"}])");
  run.WriteFile(kStatusFile, "<i id=\"injected3\">");
  const std::string dom = RenderInBrowser(run.path());
  EXPECT_EQ(BodyAttribute(dom, "data-js-errors"), "0") << BodyAttribute(dom, "data-js-error");
  EXPECT_EQ(BodyAttribute(dom, "data-pwned"), "(no data-pwned)");
  // No element of the names' markup exists.
  for (const char* element : {"<b id=", "<i id=", "<img", "<script>document"}) {
    EXPECT_EQ(dom.find(element), std::string::npos) << element;
  }
  EXPECT_EQ(BodyAttribute(dom, "data-charts"), "2");
  EXPECT_EQ(BodyAttribute(dom, "data-test-rows"), "2");
  // The names are shown as they are.
  EXPECT_NE(dom.find("&lt;/script&gt;&lt;script&gt;document.body.setAttribute('data-pwned','script')"),
            std::string::npos);
  EXPECT_NE(dom.find("<title>&lt;b id=injected&gt;x&lt;/b&gt;</title>"), std::string::npos);
  EXPECT_NE(dom.find("&lt;i id=\"injected3\"&gt;"), std::string::npos);
}

}  // namespace
}  // namespace quenmar::report
