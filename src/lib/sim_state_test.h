#pragma once

// Test helpers for runs on the simulated device: its settings, and
// processes started by the test.

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/build_paths.h"
#include "testing/run.h"

namespace quenmar::testing {

// Runs the sim's settings tool: SimState({"set", "android.api", "22"}).
inline void SimState(const std::vector<std::string>& args) {
  std::vector<std::string> argv{SimBinDir() + "/sim-state"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult result = Run(argv);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

inline std::string SimStateGet(const std::string& key) {
  const RunResult result = Run({SimBinDir() + "/sim-state", "get", key});
  std::string value = result.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The sim's Wi-Fi log: "<epoch seconds> <enable|disable> <by>" per switch.
inline std::vector<std::string> WifiLog() {
  auto log = base::ReadFile(SimDir() + "/state/wifi.log");
  std::vector<std::string> lines;
  if (!log) return lines;
  std::size_t at = 0;
  for (std::size_t end; (end = log->find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(log->substr(at, end - at));
  }
  return lines;
}

// "disable svc;enable svc": the switches without their times.
inline std::string WifiSwitches() {
  std::string switches;
  for (const std::string& line : WifiLog()) {
    if (!switches.empty()) switches += ';';
    switches += line.substr(line.find(' ') + 1);
  }
  return switches;
}

// Puts `dir` in front of the search path while the object lives.
class PrependPath {
 public:
  explicit PrependPath(const std::string& dir) {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    const std::string search = dir + ":" + saved_;
    ::setenv("PATH", search.c_str(), 1);
  }
  ~PrependPath() { ::setenv("PATH", saved_.c_str(), 1); }
  PrependPath(const PrependPath&) = delete;
  PrependPath& operator=(const PrependPath&) = delete;

 private:
  std::string saved_;
};

// The signal that ended child `pid`, waiting for it up to `limit`; nothing
// when it is still running then (or ended by exiting).
inline std::optional<int> EndingSignal(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      if (WIFSIGNALED(raw)) return WTERMSIG(raw);
      return std::nullopt;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether child `pid` is still running (not ended, not a zombie).
inline bool StillRunning(pid_t pid) {
  int raw = 0;
  return ::waitpid(pid, &raw, WNOHANG) == 0;
}

}  // namespace quenmar::testing
