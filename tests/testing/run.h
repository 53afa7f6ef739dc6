#pragma once

// Runs a program (normally the built agent) the way a user would, and
// collects what it printed and how it ended.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quenmar::testing {

struct RunOptions {
  // Variables set (or, with std::nullopt, removed) on top of the test's own
  // environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string working_dir;
  // Hard limit after which the child's process group is killed; the run then
  // counts as timed out. A safety net, not a timing assertion.
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;      // the ending signal, if any
  bool timed_out = false;
};

// A started child with its own process group; its standard output and
// error are collected until it ends.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Output so far.
  std::string OutSoFar() const;
  // Waits up to the options' limit.
  RunResult Wait();
  // Waits until standard output holds `text` or the child ends or `limit`
  // passes; returns whether the text was seen.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);

 private:
  struct Streams;
  pid_t pid_ = -1;
  RunOptions options_;
  std::shared_ptr<Streams> streams_;
  std::optional<RunResult> result_;
};

// Runs the built agent with `args` and waits for it.
RunResult RunAgent(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs any program with its arguments and waits for it.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace quenmar::testing
