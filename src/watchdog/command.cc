/*
 * Turns the command's options into either a detached start or a run in this process. For the
 * latter it gathers the handlers and the arguments with which a later relaunch repeats this run.
 */
#include "watchdog/command.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/channel.h"
#include "runtime/signals.h"
#include "watchdog/launch.h"
#include "watcher/handler.h"
#include "watcher/ping_watcher.h"

namespace quenmar::watchdog {

base::Status WatchdogCommand(const cli::Context& context) {
  const std::vector<std::string>& commandLine = context.CommandLine();
  // front() on an empty vector is undefined, so an empty command line gives an empty program name.
  const std::string program = commandLine.empty() ? std::string() : commandLine.front();
  // Returns before any handler or signal channel is set up; only the plain arguments are passed
  // on.
  if (context.Bool("background")) return LaunchWatchDogBackground(program, context.Args().Slice());
  std::vector<watcher::Handler> handlers;
  if (context.Bool("check-ping")) {
    // A termination request cuts a Wi-Fi restart short (Wi-Fi back on).
    const runtime::Channel<int> interrupt(1);
    runtime::NotifySignals(interrupt, {SIGINT, SIGTERM});
    handlers.emplace_back(context.Int("ping-interval"),
                          std::make_shared<watcher::PingWatcher>(context.Int("ping-error-threshold"),
                                                                 watcher::RestartPauses{}, interrupt));
  }
  // A relaunch after a fault runs with the options this run was given.
  std::vector<std::string> relaunchArgs = {
      fmt::format("--check-ping={}", context.Bool("check-ping")),
      fmt::format("--ping-interval={}", context.Int("ping-interval")),
      fmt::format("--ping-error-threshold={}", context.Int("ping-error-threshold")),
  };
  const std::vector<std::string> args = context.Args().Slice();
  // The plain arguments follow the options, as in "--check-ping=true --ping-interval=30
  // --ping-error-threshold=60 arg".
  relaunchArgs.insert(relaunchArgs.end(), args.begin(), args.end());
  // Without "check-ping" the list of handlers is empty, yet the watchdog is still started.
  return LaunchWatchDog(std::move(handlers), relaunchArgs, WatchdogParams{.program = program});
}

}  // namespace quenmar::watchdog
