#pragma once

// A child process whose command line starts with a chosen name, the way an
// Android app's process shows its package name: "<name>\0<args>...".

#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "base/files.h"
#include "runtime/process.h"

namespace quenmar::testing {

class NamedProcess {
 public:
  // Runs `command` (default: sleep 60) with `name` as its argv[0].
  explicit NamedProcess(std::string name, std::vector<std::string> command = {"sleep", "60"}) : name_(std::move(name)) {
    std::vector<std::string> args = {"-c", "exec -a \"$0\" \"$@\"", name_};
    args.insert(args.end(), command.begin(), command.end());
    // In a group of its own (as every child), so that children of the
    // command end with it.
    auto started = runtime::StartProcess({.program = "bash", .args = args});
    if (!started) {
      ADD_FAILURE() << "cannot start " << name_ << ": " << started.error().message();
      return;
    }
    pid_ = *started;
    // Wait until bash has exec'd the command under the new name.
    const std::string path = "/proc/" + std::to_string(pid_) + "/cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto cmdline = base::ReadFile(path);
      if (cmdline && std::string_view(*cmdline).starts_with(name_ + '\0')) return;
      // A command that ends before it is seen under its name is reported
      // at once, not after the deadline.
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ADD_FAILURE() << "process " << pid_ << " (" << name_ << ") ended before it could be looked at";
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "process " << pid_ << " never took the name " << name_;
  }
  ~NamedProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      (void)runtime::WaitProcess(pid_);
    }
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace quenmar::testing
