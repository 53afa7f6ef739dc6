// The monitor command: samples the named packages into the results file
// until a stop signal arrives.

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "lib/probes_config.h"
#include "log/log.h"
#include "main/commands.h"
#include "runtime/channel.h"
#include "runtime/signals.h"

namespace quenmar::main {

base::Status MonitorAction(const cli::Context& context) {
  std::vector<std::string> packages = context.StringSlice("monitor");
  if (packages.empty()) {
    if (base::Status shown = context.ShowAppHelp(); !shown) {
      log::Logf("Error while showing help: {}", shown.error());
    }
    return base::Fail("no package set for monitoring");
  }

  auto probes = lib::BuildProbesConfig(context.StringSlice("probe"));
  QUENMAR_RETURN_IF_ERROR(probes);
  auto collector = lib::NewVLMRCollector({
      .Interval = context.Duration("interval"),
      .Probes = *probes,
      .Packages = std::move(packages),
  });
  QUENMAR_RETURN_IF_ERROR(collector);

  // Taken before Start rather than after it: a stop signal that arrives while
  // the probes start up, or the broken pipe of the "Collector started" line,
  // must still stop the collector in order instead of ending the process
  // with the dumpsys scripts left running.
  const runtime::Channel<int> stop(1);
  runtime::NotifySignals(stop, {SIGQUIT, SIGINT, SIGTERM, SIGPIPE, SIGSEGV});

  if (base::Status started = (*collector)->Start(); !started) return started;
  log::Logf("Collector started");

  const int signal = stop.Recv();
  log::Debugf("\rCaught signal: {}", runtime::SignalName(signal));
  return (*collector)->Stop();
}

}  // namespace quenmar::main
