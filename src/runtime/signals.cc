/*
 * Turns signals into channel values. The handler writes the signal number as one byte to a pipe,
 * and a detached thread reads it and offers the number to the channels registered for it; locks
 * are taken in that thread, since a handler must not take them. One hub holds the registrations
 * under a mutex and starts the pipe and thread on first use, before it installs a handler. When
 * the last registration for a signal goes, its default action returns.
 */
#include "runtime/signals.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/eintr.h"

namespace quenmar::runtime {
namespace {

int g_pipe_write = -1;  // set once, before any handler is installed

// Runs in whichever thread the signal interrupts, so it may use only async-signal-safe calls and
// must not touch the hub.
void OnSignal(int signal, siginfo_t* info, void*) {
  // A positive si_code marks a fault raised by the kernel. A SIGSEGV sent with kill() has code 0
  // and goes through the pipe like other signals.
  if (signal == SIGSEGV && info != nullptr && info->si_code > 0) {
    // A real memory fault: let it take its default course when the faulting
    // instruction runs again.
    ::signal(SIGSEGV, SIG_DFL);
    return;
  }
  // The interrupted code may be about to read errno after a failed call, and write() could change
  // it.
  const int saved_errno = errno;
  // One byte is enough: Linux signal numbers end at 64.
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_pipe_write, &byte, 1);  // dropped when the pipe is full
  errno = saved_errno;
}

class SignalHub {
 public:
  static SignalHub& Get() {
    // The detached thread uses the hub until the process ends, so destroying it at exit would take
    // the mutex away under that thread.
    static SignalHub* hub = new SignalHub;  // never destroyed
    return *hub;
  }

  void Notify(const Channel<int>& channel, std::initializer_list<int> signals) {
    std::lock_guard lock(mutex_);
    StartLocked();
    for (const int signal : signals) {
      // Asked before the entry is added, so the handler is installed for a signal's first
      // registration and left alone for later ones.
      const bool first = !HasRegistrationLocked(signal);
      registrations_.emplace_back(signal, channel);
      if (first) Install(signal);
    }
  }

  void Start() {
    std::lock_guard lock(mutex_);
    StartLocked();
  }

  // The thread sends with the mutex held, so once this returns no further signal is sent to
  // `channel`.
  void Stop(const Channel<int>& channel) {
    std::lock_guard lock(mutex_);
    std::vector<int> dropped;
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->second == channel) {
        dropped.push_back(it->first);
        it = registrations_.erase(it);
      } else {
        ++it;
      }
    }
    // Done after all erasing, so that the channel's own entries do not count. With two channels on
    // SIGINT, stopping one keeps the handler, and stopping the other restores the default.
    for (const int signal : dropped) {
      if (!HasRegistrationLocked(signal)) ::signal(signal, SIG_DFL);
    }
  }

 private:
  bool HasRegistrationLocked(int signal) const {
    for (const auto& [registered, channel] : registrations_) {
      if (registered == signal) return true;
    }
    return false;
  }

  static void Install(int signal) {
    struct sigaction action = {};
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }

  void StartLocked() {
    if (started_) return;
    started_ = true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Set before Install can run, so the handler finds a valid descriptor.
    g_pipe_write = fds[1];
    const int read_end = fds[0];
    std::thread([this, read_end] { Loop(read_end); }).detach();
  }

  void Loop(int read_end) {
    // Whatever the starting thread blocked, this one takes every signal.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (;;) {
      // Waits in poll, which a signal always interrupts (SA_RESTART does
      // not restart it), so that a sanitizer that defers the handler to the
      // end of the interrupted call runs it here, before the read.
      pollfd ready = {.fd = read_end, .events = POLLIN, .revents = 0};
      if (base::RetryOnEintr([&] { return ::poll(&ready, 1, -1); }) < 0) return;
      unsigned char byte;
      const ssize_t n = base::RetryOnEintr([&] { return ::read(read_end, &byte, 1); });
      if (n <= 0) return;
      const int signal = byte;
      // Taken after the read, so that Notify and Stop are not held up while the thread waits for a
      // signal.
      std::lock_guard lock(mutex_);
      for (const auto& [registered, channel] : registrations_) {
        // Does not wait: a full channel misses this signal, but cannot stall the other channels or
        // keep the mutex held.
        if (registered == signal) channel.TrySend(signal);
      }
    }
  }

  // Guards the two fields below.
  std::mutex mutex_;
  std::vector<std::pair<int, Channel<int>>> registrations_;
  bool started_ = false;
};

}  // namespace

void NotifySignals(const Channel<int>& channel, std::initializer_list<int> signals) {
  SignalHub::Get().Notify(channel, signals);
}

// Threads that the caller starts afterwards inherit the blocked mask, so signals sent to the
// process can go to the hub's thread, which unblocks everything. Threads already running keep
// their own masks.
void TakeSignalsInTheSignalThread(std::initializer_list<int> signals) {
  SignalHub::Get().Start();
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) sigaddset(&set, signal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals(const Channel<int>& channel) { SignalHub::Get().Stop(channel); }

std::string SignalName(int signal) {
  // Indexed by Linux signal number, so the order matters and slot 0 is unused.
  static const char* const kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // For example, 15 gives "terminated" and 31 the last entry; 0, negative numbers and 32 upwards
  // get the numeric text.
  if (signal > 0 && signal < static_cast<int>(std::size(kNames))) return kNames[signal];
  return "signal " + std::to_string(signal);
}

}  // namespace quenmar::runtime
