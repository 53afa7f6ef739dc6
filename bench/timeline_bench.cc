// timeline_bench: what one instrumentation run costs the agent itself, with
// its output gathered and parsed at the end only ("gather", the runner
// before the tests' timeline) or also read piece by piece into the
// timeline while it arrives ("stream", the runner now), against whatever
// "am" the search path finds (bench/timeline.sh puts one there that prints
// a prepared output).
//
// usage: timeline_bench -m gather|stream [-o TIMELINE_FILE]
//        timeline_bench -m read -f OUTPUT_FILE
// Prints one line: mode, agent CPU seconds (all threads), wall seconds,
// peak RSS in KiB, output bytes, records, timeline rows (written to
// TIMELINE_FILE, /dev/null by default, as the runner writes them). The console line
// "Test output: ..." goes to the null device, written as in a run. "read"
// times the timeline's reading alone, over the file in the pieces of 16 KiB
// that the agent reads from the pipe.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::fputs("usage: timeline_bench -m gather|stream [-o TIMELINE_FILE] | -m read -f OUTPUT_FILE\n", stderr);
  std::exit(2);
}

int ReadAlone(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  std::string output;
  std::vector<char> buffer(1 << 20);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) output.append(buffer.data(), n);
  std::fclose(in);

  constexpr std::size_t kPiece = 16384;
  const double cpu_before = CpuSeconds();
  lib::helpers::TestTimeline timeline;
  std::size_t rows = 0;
  for (std::size_t at = 0; at < output.size(); at += kPiece) {
    timeline.Read(std::string_view(output).substr(at, kPiece),
                  lib::helpers::UnixMillis(std::chrono::system_clock::now()));
    rows += timeline.TakeEnded().size();
  }
  rows += timeline.TakeAll().size();
  const double cpu = CpuSeconds() - cpu_before;
  fmt::print("read cpu_s={:.4f} bytes={} timeline_rows={}\n", cpu, output.size(), rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  std::string input;
  std::string timeline_path = "/dev/null";
  for (int opt; (opt = ::getopt(argc, argv, "m:f:o:")) != -1;) {
    switch (opt) {
      case 'm': mode = optarg; break;
      case 'f': input = optarg; break;
      case 'o': timeline_path = optarg; break;
      default: Usage();
    }
  }
  if (mode == "read" && !input.empty()) return ReadAlone(input);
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
  std::optional<lib::helpers::TimelineFile> file;
  std::size_t bytes = 0;
  std::size_t rows = 0;
  util::OutputObserver observer;
  if (stream) {
    file.emplace(timeline_path);
    observer = [&](std::string_view piece) {
      bytes += piece.size();
      timeline.Read(piece, lib::helpers::UnixMillis(std::chrono::system_clock::now()));
      auto ended = timeline.TakeEnded();
      rows += ended.size();
      file->Append(ended);
    };
  }
  auto records = lib::helpers::LaunchInstrumentation(component, {}, 10min, nullptr, std::move(observer));
  if (stream) {
    auto rest = timeline.TakeAll();
    rows += rest.size();
    if (base::Status written = file->Finish(rest); !written) {
      std::fprintf(stderr, "timeline_bench: %s\n", written.error().message().c_str());
      return 1;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;

  ::dup2(console, STDOUT_FILENO);
  if (!records) {
    std::fprintf(stderr, "timeline_bench: %.300s\n", records.error().message().c_str());
    return 1;
  }
  fmt::print("{} cpu_s={:.3f} wall_s={:.3f} peak_rss_kib={} streamed_bytes={} records={} timeline_rows={}\n", mode, cpu,
             wall, PeakRssKib(), bytes, records->size(), rows);
  return 0;
}
