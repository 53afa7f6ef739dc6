#include "lib/start.h"

#include <csignal>
#include <utility>

#include "lib/interruption.h"
#include "lib/run_lock.h"
#include "lib/status_files.h"
#include "runtime/channel.h"
#include "runtime/signals.h"

namespace quenmar::lib {

base::Result<RunnerConfig> getRunnerConfigFromArgs(const cli::Context& context) {
  const cli::Args& args = context.Args();
  if (args.Len() == 0) return base::Fail("Missing instrumentation");
  auto probes = BuildProbesConfig(context.StringSlice("probe"));
  QUENMAR_RETURN_IF_ERROR(probes);
  return RunnerConfig{
      .Test =
          TestConfig{
              .Timeout = context.Duration("timeout"),
              .InitialWait = context.Duration("initialWait"),
              .Instrumentation = args.First(),
              .InstrumentationParameters = args.Tail(),
              .MonitoredPackages = context.StringSlice("monitor"),
              .NetworkMode = context.String("networkMode"),
          },
      .Probes = *probes,
  };
}

base::Status Start(const cli::Context& context) {
  // Caught into a queue nobody reads rather than ignored, so that the
  // programs we start still get the default reaction.
  const runtime::Channel<int> brokenPipes(1);
  runtime::NotifySignals(brokenPipes, {SIGPIPE});
  // Held until the process ends, before anything is touched or run: the
  // work directory may be another run's, and a run refused here touches
  // nothing.
  auto lock = RunLock::Acquire();
  QUENMAR_RETURN_IF_ERROR(lock);
  auto runner = [&]() -> base::Result<std::unique_ptr<Runner>> {
    auto config = getRunnerConfigFromArgs(context);
    QUENMAR_RETURN_IF_ERROR(config);
    return NewRunner(std::move(*config));
  }();
  if (!runner) {
    WriteFailureBeforeRun(runner.error());
    return std::unexpected(runner.error());
  }
  (*runner)->SetInterruptible(true);
  base::Status executed = (*runner)->Execute();
  if (const int signal = (*runner)->InterruptedBy(); signal != 0) EndWithSignal(signal);
  return executed;
}

}  // namespace quenmar::lib
