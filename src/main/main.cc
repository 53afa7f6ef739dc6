#include <csignal>
#include <string>
#include <vector>

#include "cli/run.h"
#include "lib/procfs/descriptor_budget.h"
#include "log/log.h"
#include "main/app.h"
#include "main/commands.h"
#include "runtime/channel.h"
#include "runtime/signals.h"

int main(int argc, char** argv) {
  using namespace quenmar;
  // Termination requests go to the signal thread alone, before any other
  // thread starts.
  runtime::TakeSignalsInTheSignalThread({SIGHUP, SIGINT, SIGQUIT, SIGTERM});
  log::DebugEnabled();
  // Room for the files of /proc that sampling keeps open from tick to tick.
  lib::procfs::RaiseOpenFilesLimit();

  // Hang-ups are caught into a queue nobody reads, for the whole life of
  // the process: caught rather than ignored, so that the programs we start
  // still get the default reaction.
  const runtime::Channel<int> hangups(1);
  runtime::NotifySignals(hangups, {SIGHUP});

  const cli::App app = main::NewApp(main::DefaultActions());
  const auto status = cli::Run(app, std::vector<std::string>(argv, argv + argc));
  if (!status) log::Fatalf("Fatal: {}", status.error());
  return *status;
}
