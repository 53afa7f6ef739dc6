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

// Under qemu-user with binfmt_misc (flag P), another emulated process's
// command line is "<interpreter>\0<program file>\0<argv[0]>\0<args>...";
// this gives back the program's own "<argv[0]>\0<args>...".
inline std::string ProgramCmdline(std::string cmdline) {
  if (!UnderEmulation()) return cmdline;
  const std::size_t first = cmdline.find('\0');
  if (first == std::string::npos) return cmdline;
  const std::string interpreter = cmdline.substr(0, first);
  if (interpreter.find("qemu") == std::string::npos) return cmdline;
  const std::size_t second = cmdline.find('\0', first + 1);
  return second == std::string::npos ? std::string() : cmdline.substr(second + 1);
}

inline std::vector<AgentProcess> RunningAgents(const std::string& command) {
  std::vector<AgentProcess> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const std::string prefix = AgentBinary() + '\0' + command + '\0';
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    auto cmdline = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!cmdline) continue;
    std::string program = ProgramCmdline(std::move(*cmdline));
    if (program.starts_with(prefix)) found.push_back({pid, std::move(program)});
  }
  ::closedir(proc);
  return found;
}

// Waits until no agent of this build runs `command` any more.
inline bool WaitForAgentsToEnd(const std::string& command, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (UnderEmulation()) {
    // Under qemu-user the relaunching parent can end before its copy shows
    // the agent's new command line: for a moment the copy still shows the
    // parent's.
    // Give it time to show its own (slack, not a timing check).
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (RunningAgents(command).empty() && std::chrono::steady_clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  while (!RunningAgents(command).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quenmar::testing
