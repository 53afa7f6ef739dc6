#pragma once

// Signals delivered into channels. A handler of our own catches each
// registered signal and passes it to one signal thread, which puts it into
// every channel registered for it (dropped where the place is taken). Caught
// signals are reset to their default reaction in programs that the agent
// starts, and children start with an empty signal mask.

#include <initializer_list>
#include <string>

#include "runtime/channel.h"

namespace quenmar::runtime {

// From now on each of `signals` that reaches the process is also put into
// `channel` (capacity 1). SIGSEGV is caught only when another process sends
// it; a memory fault of the agent itself keeps its default reaction.
void NotifySignals(const Channel<int>& channel, std::initializer_list<int> signals);

// Makes the signal thread the one that takes `signals` when another process
// sends them: they are blocked in the calling thread, and so in every thread
// started from it later, and open only in the signal thread, which never
// stops. Called first thing in main, before any other thread starts. An
// unregistered signal still takes its default course there, and a thread
// busy elsewhere (a blocking call, a sanitizer that defers signals until
// its next interception point) never holds one back. Not for signals that
// the kernel sends to the thread that caused them (SIGPIPE, SIGSEGV).
void TakeSignalsInTheSignalThread(std::initializer_list<int> signals);

// Undoes every registration of `channel`. A signal left without any
// registration gets its default reaction back.
void StopSignals(const Channel<int>& channel);

// The usual description of a signal: "interrupt", "terminated", "hangup",
// "broken pipe", "segmentation fault", ...; "signal N" for others.
std::string SignalName(int signal);

}  // namespace quenmar::runtime
