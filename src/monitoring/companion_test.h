#pragma once

// Test helpers for monitoring mode on the simulated device: the companion
// app's markers, its monitoring test and the broadcasts am delivered.

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "base/numbers.h"
#include "monitoring/companion.h"
#include "monitoring/remove_all.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/wait_for.h"
#include "util/paths.h"

namespace quenmar::monitoring {

// Runs a tool of the simulated device and expects it to succeed.
inline void SimTool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv{testing::SimBinDir() + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  const testing::RunResult result = testing::Run(argv);
  ASSERT_EQ(result.exit_code, 0) << tool << ": " << result.err;
}

inline std::string StartMarkerPath() { return util::LauncherAndroidPrefixPath(kStartMarker); }
inline std::string StopMarkerPath() { return util::LauncherAndroidPrefixPath(kStopMarker); }

// The broadcasts delivered so far, one record each (see the sim's am).
inline std::vector<std::string> Broadcasts() {
  std::vector<std::string> records;
  auto log = base::ReadFile(testing::SimDir() + "/state/broadcasts.log");
  if (!log) return records;
  std::size_t at = 0;
  for (std::size_t end; (end = log->find('\n', at)) != std::string::npos; at = end + 1) {
    records.push_back(log->substr(at, end - at));
  }
  return records;
}

// A broadcast record as the sim's am writes it, for a value of plain ASCII
// text without escapes.
inline std::string Record(std::string_view action) { return "\"" + std::string(action) + "\""; }

// Process id of the companion app's running monitoring test, 0 when none.
inline int CompanionTestPid() {
  auto text = base::ReadFile(testing::SimDir() + "/state/monitoring.running");
  if (!text) return 0;
  while (!text->empty() && text->back() == '\n') text->pop_back();
  auto pid = base::Atoi(*text);
  if (!pid || *pid <= 0 || ::kill(*pid, 0) != 0) return 0;
  return *pid;
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = testing::kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// "level=... msg=..." of each line of a monitoring log, without the time,
// which must be there.
inline std::vector<std::string> Messages(const std::string& path) {
  std::vector<std::string> messages;
  auto text = base::ReadFile(path);
  if (!text) return messages;
  std::size_t at = 0;
  for (std::size_t end; (end = text->find('\n', at)) != std::string::npos; at = end + 1) {
    std::string rest;
    const std::string line = text->substr(at, end - at);
    EXPECT_TRUE(RE2::FullMatch(line, R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)" (.*))re", &rest))
        << line;
    messages.push_back(rest);
  }
  return messages;
}

inline std::string Info(std::string_view message) { return "level=info msg=\"" + std::string(message) + "\""; }
inline std::string ErrorLine(std::string_view message) { return "level=error msg=\"" + std::string(message) + "\""; }

// The info line of a broadcast; `stepName` as the log has it.
inline std::string BroadcastLine(std::string_view action) {
  return Info("Executing command: am 'broadcast' '-a' '" + std::string(action) + "'");
}
inline std::string StopLine(std::string_view stepName) {
  return Info("Executing command: am 'broadcast' '-a' '" + std::string(kStopAction) + "' '--es' 'step_name' '" +
              std::string(stepName) + "'");
}

// A string that RE2 matches as a whole.
MATCHER_P(FullyMatches, pattern, "fully matches " + std::string(pattern)) {
  return RE2::FullMatch(arg, std::string(pattern));
}

// Ends a monitoring test of the app that is still running.
inline void EndCompanionTest() {
  if (const int pid = CompanionTestPid(); pid > 0) ::kill(pid, SIGTERM);
}

// No marker, no app results, no broadcast, default settings except an
// upper bound of the app's monitoring test that keeps a forgotten one short.
inline void ResetCompanion() {
  EndCompanionTest();
  SimTool("sim-state", {"reset"});
  SimTool("sim-state", {"set", "monitoring.seconds", "30"});
  (void)RemoveAll(StartMarkerPath());
  (void)RemoveAll(StopMarkerPath());
  (void)RemoveAll(util::LauncherResultsDir());
}

}  // namespace quenmar::monitoring
