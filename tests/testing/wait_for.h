#pragma once

// Waiting for what a detached child leaves behind.

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "base/files.h"

namespace quenmar::testing {

// How long a test waits for what should come at once: enough for the
// emulated arm64 suite on a machine busy with other builds. Only a failing
// test waits it out.
inline constexpr std::chrono::seconds kPatience{60};

// Waits until the file holds exactly `content`, or up to `limit`.
inline bool WaitForFile(const std::string& path, const std::string& content,
                        std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto text = base::ReadFile(path);
    if (text && *text == content) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reaps the released children of this test process once they have ended.
inline void ReapChildren(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid < 0 && errno == ECHILD) return;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quenmar::testing
