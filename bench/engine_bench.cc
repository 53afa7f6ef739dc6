// engine_bench: runs the measurement engine (discovery and the four
// platform and process probes) for a package, the way the agent's monitor
// command does, and writes the rows to a file.
//
// usage: engine_bench -m PKG [-m PKG ...] [-i INTERVAL_MS] [-n TICKS] [-o FILE]
//   -i  interval in milliseconds (default 200)
//   -n  ticks to collect; 0 (default) runs until SIGINT or SIGTERM
//   -o  results file (default: standard output)
// A summary line goes to standard error at the end.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "lib/collector/collector.h"
#include "lib/common/proc_roots.h"
#include "lib/probes/platform_cpu.h"
#include "lib/probes/platform_memory.h"
#include "lib/probes/process_cpu.h"
#include "lib/probes/process_memory.h"
#include "runtime/channel.h"
#include "runtime/select.h"
#include "runtime/signals.h"

namespace {

using namespace quenmar;

// Registers nothing; tells main when the wanted number of ticks is reached.
class TickCounter final : public lib::common::Probe {
 public:
  TickCounter(long wanted, runtime::Channel<runtime::Signal> done) : wanted_(wanted), done_(std::move(done)) {}

  base::Status Collect(lib::common::ProbeCollector&) override {
    if (++ticks_ == wanted_) done_.TrySend({});
    return base::Ok();
  }
  base::Status Init(lib::common::ProbeCollector&) override { return base::Ok(); }
  std::string_view Name() const override { return "TickCounter"; }
  base::Status Shutdown(lib::common::ProbeCollector&) override { return base::Ok(); }

  long ticks() const { return ticks_; }

 private:
  long wanted_;
  long ticks_ = 0;
  runtime::Channel<runtime::Signal> done_;
};

[[noreturn]] void Usage() {
  std::fputs("usage: engine_bench -m PKG [-m PKG ...] [-i INTERVAL_MS] [-n TICKS] [-o FILE]\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> packages;
  long intervalMs = 200;
  long ticks = 0;
  std::string output = "/dev/stdout";
  int option;
  while ((option = ::getopt(argc, argv, "m:i:n:o:")) != -1) {
    switch (option) {
      case 'm': packages.emplace_back(optarg); break;
      case 'i': intervalMs = std::atol(optarg); break;
      case 'n': ticks = std::atol(optarg); break;
      case 'o': output = optarg; break;
      default: Usage();
    }
  }
  if (packages.empty() || ticks < 0) Usage();

  auto made = lib::collector::Collector::New(
      {.Interval = std::chrono::milliseconds(intervalMs), .Packages = packages, .OutputCSVPath = output});
  if (!made) {
    fmt::print(stderr, "engine_bench: {}\n", made.error().message());
    return 1;
  }
  auto& collector = **made;
  const lib::common::ProcRoots roots = lib::common::ProcRoots::FromEnvironment();
  collector.AddProbe(std::make_unique<lib::probes::PlatformCPUProbe>(roots.host));
  collector.AddProbe(std::make_unique<lib::probes::PlatformMemoryProbe>(roots.host));
  collector.AddProbe(std::make_unique<lib::probes::ProcessCPUProbe>(roots.processes));
  collector.AddProbe(std::make_unique<lib::probes::ProcessMemoryProbe>(roots.host));
  runtime::Channel<runtime::Signal> done(1);
  auto counter = std::make_unique<TickCounter>(ticks, done);
  const TickCounter& counted = *counter;
  collector.AddProbe(std::move(counter));

  runtime::Channel<int> signals(1);
  runtime::NotifySignals(signals, {SIGINT, SIGTERM});

  if (auto started = collector.Start(); !started) {
    fmt::print(stderr, "engine_bench: {}\n", started.error().message());
    return 1;
  }
  bool finished = false;
  runtime::Select select;
  select.Recv(done, [&](runtime::Signal) { finished = true; }).Recv(signals, [&](int) { finished = true; });
  while (!finished) select.Wait();

  if (auto stopped = collector.Stop(); !stopped) {
    fmt::print(stderr, "engine_bench: {}\n", stopped.error().message());
    return 1;
  }
  fmt::print(stderr, "engine_bench: ticks={}\n", counted.ticks());
  return 0;
}
