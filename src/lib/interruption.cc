#include "lib/interruption.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "runtime/signals.h"

namespace quenmar::lib {

Interruption::Interruption() {
  runtime::NotifySignals(signals_, {SIGINT, SIGTERM, SIGQUIT});
  runtime::NotifySignals(cancel_, {SIGINT, SIGTERM, SIGQUIT});
}

Interruption::~Interruption() {
  runtime::StopSignals(cancel_);
  runtime::StopSignals(signals_);
}

int Interruption::Signal() {
  if (received_ == 0) {
    if (auto signal = signals_.TryRecv()) received_ = *signal;
  }
  return received_;
}

int Interruption::WaitFor(base::Duration duration) {
  if (Signal() != 0 || duration <= base::Duration::zero()) return received_;
  if (auto signal = signals_.RecvFor(duration)) received_ = *signal;
  return received_;
}

void EndWithSignal(int signal) {
  // Our own registrations are gone; make sure nobody else's keeps the
  // signal from taking its default course.
  ::signal(signal, SIG_DFL);
  // Sent to this thread, which may block it (see
  // runtime::TakeSignalsInTheSignalThread).
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // A signal whose default reaction does not end the process.
  ::_exit(128 + signal);
}

}  // namespace quenmar::lib
