// timeline_bench: what one instrumentation run costs the agent itself, with
// its output gathered and parsed at the end only ("gather", the runner
// before the tests' timeline) or also read piece by piece into the
// timeline while it arrives ("stream", the runner now), against whatever
// "am" the search path finds (bench/timeline.sh puts one there that prints
// a prepared output).
//
// usage: timeline_bench -m gather|stream
// Prints one line: mode, agent CPU seconds (all threads), wall seconds,
// peak RSS in KiB, output bytes, records, timeline rows. The console line
// "Test output: ..." goes to the null device, written as in a run.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lib/helpers/instrumentation.h"
#include "lib/helpers/test_timeline.h"

namespace {

using namespace quenmar;
using namespace std::chrono_literals;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

[[noreturn]] void Usage() {
  std::fputs("usage: timeline_bench -m gather|stream\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  for (int opt; (opt = ::getopt(argc, argv, "m:")) != -1;) {
    if (opt != 'm') Usage();
    mode = optarg;
  }
  if (mode != "gather" && mode != "stream") Usage();
  const bool stream = mode == "stream";
  const std::string component = "com.velmoran.bench.test/androidx.test.runner.AndroidJUnitRunner";

  const int console = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (console < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
    std::perror("timeline_bench");
    return 1;
  }

  const double cpu_before = CpuSeconds();
  const auto wall_before = std::chrono::steady_clock::now();
  lib::helpers::TestTimeline timeline;
  std::size_t bytes = 0;
  util::OutputObserver observer;
  if (stream) {
    observer = [&timeline, &bytes](std::string_view piece) {
      bytes += piece.size();
      timeline.Read(piece, lib::helpers::UnixMillis(std::chrono::system_clock::now()));
    };
  }
  auto records = lib::helpers::LaunchInstrumentation(component, {}, 10min, nullptr, std::move(observer));
  std::size_t encoded = 0;
  if (stream) encoded = lib::helpers::EncodeTimeline(timeline.Rows()).size();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;

  ::dup2(console, STDOUT_FILENO);
  if (!records) {
    std::fprintf(stderr, "timeline_bench: %.300s\n", records.error().message().c_str());
    return 1;
  }
  fmt::print(
      "{} cpu_s={:.3f} wall_s={:.3f} peak_rss_kib={} streamed_bytes={} records={} timeline_rows={} "
      "timeline_bytes={}\n",
      mode, cpu, wall, PeakRssKib(), bytes, records->size(), timeline.Rows().size(), encoded);
  return 0;
}
