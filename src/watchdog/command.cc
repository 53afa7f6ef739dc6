#include "watchdog/command.h"

#include <memory>
#include <string>
#include <vector>

#include "watchdog/launch.h"
#include "watcher/handler.h"
#include "watcher/ping_watcher.h"

namespace quenmar::watchdog {

base::Status WatchdogCommand(const cli::Context& context) {
  std::vector<watcher::Handler> handlers;
  if (context.Bool("check-ping")) {
    handlers.emplace_back(context.Int("ping-interval"),
                          std::make_shared<watcher::PingWatcher>(context.Int("ping-error-threshold")));
  }
  const std::vector<std::string>& commandLine = context.CommandLine();
  const std::string program = commandLine.empty() ? std::string() : commandLine.front();
  if (context.Bool("background")) return LaunchWatchDogBackground(program, context.Args().Slice());
  return LaunchWatchDog(std::move(handlers), context.Args().Slice(), WatchdogParams{.program = program});
}

}  // namespace quenmar::watchdog
