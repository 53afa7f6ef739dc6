#pragma once

// The agents of this build that are running a given command, found by their
// command line in /proc: detached relaunches have no other handle.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/types.h>

#include "base/files.h"
#include "testing/build_paths.h"

namespace quenmar::testing {

struct AgentProcess {
  pid_t pid;
  std::string cmdline;  // "a\0b\0..."
};

inline std::vector<AgentProcess> RunningAgents(const std::string& command) {
  std::vector<AgentProcess> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const std::string prefix = AgentBinary() + '\0' + command + '\0';
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    auto cmdline = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline && cmdline->starts_with(prefix)) found.push_back({pid, *cmdline});
  }
  ::closedir(proc);
  return found;
}

// Waits until no agent of this build runs `command` any more.
inline bool WaitForAgentsToEnd(const std::string& command, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!RunningAgents(command).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quenmar::testing
