#include "monitoring/launch.h"

#include <csignal>
#include <memory>
#include <thread>
#include <utility>

#include <unistd.h>

#include "monitoring/logger.h"
#include "monitoring/monitoring.h"
#include "monitoring/states.h"
#include "runtime/channel.h"
#include "runtime/signals.h"

namespace quenmar::monitoring {
namespace {

void startSignalTask(std::shared_ptr<Logger> logger, base::Duration grace) {
  // Registered here rather than on the task, so that no signal slips
  // through before the task runs.
  const runtime::Channel<int> signals(1);
  runtime::NotifySignals(signals, {SIGHUP, SIGQUIT, SIGINT, SIGTERM, SIGSEGV});
  // A closed standard output is only a failed write: SIGPIPE is caught
  // into a queue nobody reads (rather than ignored, so that the programs we
  // start still get its default reaction).
  const runtime::Channel<int> brokenPipes(1);
  runtime::NotifySignals(brokenPipes, {SIGPIPE});
  std::thread([signals, logger = std::move(logger), grace] {
    (void)signals.Recv();
    std::this_thread::sleep_for(grace);
    (void)logger->Close();
    ::_exit(0);
  }).detach();
}

}  // namespace

base::Status LaunchMonitoring(std::vector<std::string> packages, const Params& params) {
  auto opened = OpenMonitoringLog();
  if (!opened) return base::Failf("Can't create log file. Reason was: {}", opened.error());
  // Shared with the signal task, which keeps the file open until it closes
  // it, also after this function has returned.
  const std::shared_ptr<Logger> logger = std::move(*opened);
  startSignalTask(logger, params.grace);

  logger->Info("Monitoring mode launch");
  Monitoring monitoring(std::move(packages), *logger, params);
  std::unique_ptr<IState> current = std::make_unique<IdleState>(monitoring);
  for (;;) {
    std::unique_ptr<IState> next = current->Run();
    logger->Infof("state switch mode {} to {}", current->Name(), next->Name());
    current = std::move(next);
    if (current->Name() == kStoppedStateName) break;
  }
  (void)current->Run();
  return base::Ok();
}

}  // namespace quenmar::monitoring
