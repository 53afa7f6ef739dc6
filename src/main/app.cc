/*
 * Builds the command table that the command-line parser works from: names, help texts, option
 * types and defaults. The caller's actions are moved in, one for each command, and nothing is
 * parsed or run here. Actions read options back by name, as the monitor action does with
 * "interval", so a renamed option has to be changed there too.
 */
#include "main/app.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quenmar::main {
namespace {

using namespace std::chrono_literals;

// Shared by start and monitor. A list given on the command line replaces these five rather than
// adding to them.
std::vector<std::string> DefaultProbes() {
  return {"network", "platformcpu", "platformmemory", "processcpu", "processmemory"};
}

}  // namespace

cli::App NewApp(Actions actions) {
  cli::App app;
  app.name = "Quenmar";
  app.usage = "Velmoran Quenmar";
  app.version = "dev#dev";
  // Declared on the application, so it is accepted before the command word, as in "--sb start",
  // and refused after it. Commands can still read it through their context.
  app.flags = {
      cli::BoolFlag({"start-background", "sb"},
                    "Use this flag if you want to run the command in a detached process from the "
                    "parent. The process will run in background"),
  };

  // Options must come before the instrumentation name. From that word on everything is a plain
  // argument, so the instrumentation's own parameters such as "-e" need no declaration here.
  cli::Command start{
      .name = "start",
      .usage = "start the monitoring",
      .flags =
          {
              cli::StringListFlag({"monitor"}, "The packages to monitor"),
              cli::StringFlag({"networkMode"}, "networkMode of the test"),
              cli::StringListFlag({"probe", "p"}, "Enabled probes", DefaultProbes()),
              cli::DurationFlag({"timeout"}, "Test timeout value", 30min),
              cli::DurationFlag({"initialWait"}, "Initial waiting time before running the tests"),
          },
      .action = std::move(actions.start),
  };

  // Without parsing, options meant for start, and even --help, reach the action as plain words in
  // their original order.
  cli::Command start_background{
      .name = "start-background",
      .usage = "start the monitoring in background (same arguments as start)",
      .skip_flag_parsing = true,
      .action = std::move(actions.start_background),
  };

  // Unlike start, this command gives "monitor" and "timeout" short forms. Either name of an option
  // reads the same value.
  cli::Command monitor{
      .name = "monitor",
      .usage = "monitor a package (DEBUG)",
      .flags =
          {
              cli::DurationFlag({"interval", "i"}, "Measure interval", 200ms),
              cli::StringListFlag({"probe", "p"}, "Enabled probes", DefaultProbes()),
              cli::StringListFlag({"monitor", "m"}, "Packages to monitor"),
              cli::StringFlag({"networkMode"}, "networkMode of the test"),
              cli::DurationFlag({"timeout", "t"}, "Timeout of the monitoring", 30min),
          },
      .action = std::move(actions.monitor),
  };

  cli::Command monitoring{
      .name = "monitoring",
      .usage = "Start quenmar in monitoring mode",
      .flags =
          {
              cli::StringListFlag({"monitor"}, "A package to monitor. Can be used many times."),
          },
      .action = std::move(actions.monitoring),
  };

  // check-ping is on by default, so switching it off takes the joined form "--check-ping=false".
  cli::Command watchdog{
      .name = "watchdog",
      .usage = "start watch dog wifi",
      .flags =
          {
              cli::BoolFlag({"check-ping"}, "Check ping regularely", true),
              cli::IntFlag({"ping-interval"}, "Ping check interval", 5),
              cli::IntFlag({"ping-error-threshold"}, "Ping threshold before error", 60),
              cli::BoolFlag({"background"}, "start state watchdog in background"),
          },
      .action = std::move(actions.watchdog),
  };

  app.commands = {std::move(start), std::move(start_background), std::move(monitor), std::move(monitoring),
                  std::move(watchdog)};
  return app;
}

}  // namespace quenmar::main
