/*
 * Starts a program with fork and execve in a process group of its own, with both output streams
 * piped back. A reader thread per child fills buffers shared under a mutex, while the calling
 * thread polls waitpid. Whichever method reaps the child keeps its status in result_, since the
 * kernel hands it out once. The output is complete only after the reader is joined.
 */
#include "testing/run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/eintr.h"
#include "testing/build_paths.h"

extern char** environ;

namespace quenmar::testing {

struct Child::Streams {
  std::mutex mutex;
  std::string out;
  std::string err;
  std::thread reader;
};

namespace {

// Splits at the first '=', so a value may contain more of them. With A=1 and B=2 inherited, and
// options that remove A and set C to x=y, the result is B=2 and C=x=y, in name order.
std::vector<std::string> BuildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto equal = text.find('=');
    if (equal == std::string::npos) continue;
    env[text.substr(0, equal)] = text.substr(equal + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const RunOptions& options)
    : options_(options), streams_(std::make_shared<Streams>()) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  const std::vector<std::string> env = BuildEnvironment(options);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The argument and environment arrays are ready before the fork: another thread may hold the
  // heap lock at that moment, and a child that then allocates could hang.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Blocked and ignored signals survive execve, so both are reset; otherwise the program would
    // inherit the test's settings.
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // execve does not search PATH, and a relative argv[0] is resolved after this chdir, so from
    // working_dir. A failed chdir exits with 126, a failed execve with 127.
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  const int out_fd = out_pipe[0];
  const int err_fd = err_pipe[0];
  // One thread drains both pipes, since a child stuck on a full error pipe would never end.
  // Reading stops at end of file, which comes when the last process holding the write end closes
  // it.
  streams_->reader = std::thread([streams = streams_, out_fd, err_fd] {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
      if (base::RetryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = base::RetryOnEintr([&] { return ::read(fds[i].fd, buf, sizeof buf); });
        if (n > 0) {
          std::lock_guard lock(streams->mutex);
          (i == 0 ? streams->out : streams->err).append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i].fd);
          // poll skips negative descriptors, so the other pipe goes on alone.
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  });
}

Child::~Child() {
  if (!result_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    Wait();
  }
  if (streams_ && streams_->reader.joinable()) streams_->reader.join();
}

void Child::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::string Child::OutSoFar() const {
  std::lock_guard lock(streams_->mutex);
  return streams_->out;
}

bool Child::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (OutSoFar().find(text) != std::string::npos) return true;
    int raw;
    if (!result_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Ended: keep its status for Wait.
      RunResult result;
      result.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      result_ = result;
    }
    if (result_) {
      // Text written just before the end may still be in the pipe; the join lets the reader take
      // it before the last search.
      if (streams_->reader.joinable()) streams_->reader.join();
      return OutSoFar().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

RunResult Child::Wait() {
  if (!result_) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + options_.limit;
    int raw = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) break;
      if (done < 0) {
        raw = 0;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        result.timed_out = true;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program that exits with 3 gives exit_code 3 and signal 0; one ended by SIGKILL at the
    // limit gives -1 and 9, with timed_out set.
    result.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    result_ = result;
  }
  if (streams_->reader.joinable()) streams_->reader.join();
  RunResult result = *result_;
  std::lock_guard lock(streams_->mutex);
  result.out = streams_->out;
  result.err = streams_->err;
  return result;
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  Child child(argv, options);
  return child.Wait();
}

RunResult RunAgent(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{AgentBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, options);
}

}  // namespace quenmar::testing
