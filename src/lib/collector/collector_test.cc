/*
 * Tests the sampling engine from its configuration checks to the finished CSV file. Most tests
 * replace the clock with a channel and the probes with scripted ones: the test sends a time, the
 * collector's thread runs the probes, and a last probe hands control back, so that ticks follow
 * one another without sleeping. Files are compared after Stop, because rows are buffered until
 * then. The later tests use the real clock, live processes, and a made-up process directory that
 * changes between ticks.
 */
#include "lib/collector/collector.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/probes/platform_cpu.h"
#include "lib/probes/platform_memory.h"
#include "lib/probes/process_cpu.h"
#include "lib/probes/process_memory.h"
#include "testing/named_process.h"
#include "testing/temp_dir.h"

namespace quenmar::lib::collector {
namespace {

using namespace std::chrono_literals;
using quenmar::testing::ReadFileOrDie;
using quenmar::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Standard output goes into a pipe, so that a test can wait for a log line.
class LogCapture {
 public:
  // Flushes first, so that text buffered earlier goes to the old output and not into the pipe.
  // Nothing reads the pipe until WaitFor or Stop is called, so a test may only log as much as the
  // pipe holds before that.
  LogCapture() {
    std::fflush(stdout);
    if (::pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds_[1], STDOUT_FILENO);
    ::close(fds_[1]);
  }
  ~LogCapture() { Stop(); }

  // Waits until the output holds `text`.
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 20s) {
    // Reads in slices of at most 100 ms so that the deadline is noticed. Text already captured
    // counts too, and the last look decides when the time runs out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return text_.find(text) != std::string::npos;
    }
    return true;
  }

  // Puts standard output back; returns everything captured.
  const std::string& Stop() {
    // The saved descriptor doubles as the mark that the capture is active, so a second call, such
    // as the destructor's, just returns the text.
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      // Cleared before the rest is read: from here on a poll that times out counts as the end in
      // ReadSome, which bounds the loop even if a child process still holds the pipe open.
      saved_ = -1;
      while (ReadSome(5000)) {
      }
      ::close(fds_[0]);
    }
    return text_;
  }

 private:
  // False at the end of the output.
  bool ReadSome(int timeoutMs) {
    pollfd p{fds_[0], POLLIN, 0};
    // During the capture a timeout only means that nothing has been written yet, so the caller may
    // try again. After Stop has begun it means the end.
    if (::poll(&p, 1, timeoutMs) <= 0) return saved_ >= 0;
    char buffer[4096];
    const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

// A clock that ticks when the test says so.
class FakeTicker final : public common::Ticker {
 public:
  // The collector owns the ticker, so the test keeps its own handle on the channel and on the
  // flag, and can still read the flag after the collector is gone.
  FakeTicker(runtime::Channel<runtime::SystemTime> c, std::shared_ptr<std::atomic<bool>> stopped)
      : c_(std::move(c)), stopped_(std::move(stopped)) {}
  const runtime::Channel<runtime::SystemTime>& C() const override { return c_; }
  void Stop() override { *stopped_ = true; }

 private:
  runtime::Channel<runtime::SystemTime> c_;
  std::shared_ptr<std::atomic<bool>> stopped_;
};

// What the probes did, in order, across threads.
class Events {
 public:
  void Record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so that the caller can look through it while the sampling
  // thread goes on recording.
  std::vector<std::string> Get() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A probe scripted by the test. It records each call under its name and leaves the values to a
// function that runs on the sampling thread, so that function must be set before Start.
class FakeProbe final : public common::Probe {
 public:
  using CollectFunction = std::function<base::Status(common::ProbeCollector&, int tick)>;

  FakeProbe(std::string name, std::vector<std::string> metrics, Events& events)
      : name_(std::move(name)), metrics_(std::move(metrics)), events_(events) {}

  FakeProbe& OnCollect(CollectFunction collect) {
    collect_ = std::move(collect);
    return *this;
  }
  FakeProbe& FailShutdown(std::string error) {
    shutdown_error_ = std::move(error);
    return *this;
  }

  base::Status Init(common::ProbeCollector& collector) override {
    events_.Record("Init " + name_);
    const auto& env = collector.Env();
    init_packages = {env.Packages().begin(), env.Packages().end()};
    init_pids = env.ProcessPIDs().size();
    base::Status result;
    for (const auto& metric : metrics_) {
      // Keeps the first error but still tries the other metrics. With {"timestamp", "C_PL"} the
      // first is refused, C_PL is registered, and Init reports the refusal.
      if (auto added = collector.AddMetric(metric); !added && result) result = added;
    }
    return result;
  }
  base::Status Collect(common::ProbeCollector& collector) override {
    events_.Record("Collect " + name_);
    // Counts the calls of Collect and not the ticks of the clock: a tick whose discovery failed is
    // not counted.
    const int tick = ++ticks_;
    return collect_ ? collect_(collector, tick) : base::Ok();
  }
  std::string_view Name() const override { return name_; }
  base::Status Shutdown(common::ProbeCollector&) override {
    events_.Record("Shutdown " + name_);
    if (shutdown_error_) return base::Fail(*shutdown_error_);
    return base::Ok();
  }

  std::vector<std::string> init_packages;
  // Starts at a value no test expects, so that a 0 found later proves that Init ran and saw no
  // processes.
  std::size_t init_pids = 99;

 private:
  std::string name_;
  std::vector<std::string> metrics_;
  Events& events_;
  CollectFunction collect_;
  std::optional<std::string> shutdown_error_;
  int ticks_ = 0;
};

// The extra nanoseconds let a test show what becomes of the part below a millisecond.
runtime::SystemTime At(std::int64_t milliseconds, std::int64_t extraNanoseconds = 0) {
  return runtime::SystemTime(std::chrono::duration_cast<runtime::SystemTime::duration>(
      std::chrono::milliseconds(milliseconds) + std::chrono::nanoseconds(extraNanoseconds)));
}

// A collector with a hand-driven clock, writing into a temporary folder.
class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeCollector(common::kProcRoot); }

  // Replaces the collector by one whose discovery lists `procRoot`.
  void MakeCollector(std::string procRoot) {
    // The interval only has to pass the check, since the ticks come from the test. Probes belong
    // to the collector, so a test that replaces it must do so before adding any.
    auto made = Collector::newCollector({.Interval = 200ms,
                                         .Packages = {"com.example.app", "com.other"},
                                         .OutputCSVPath = Output(),
                                         .proc_root = std::move(procRoot)},
                                        std::make_unique<FakeTicker>(ticks_, ticker_stopped_));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    collector_ = std::move(*made);
  }

  std::string Output() const { return dir_.Path("probe.results"); }

  FakeProbe& AddProbe(std::string name, std::vector<std::string> metrics) {
    auto probe = std::make_unique<FakeProbe>(std::move(name), std::move(metrics), events_);
    // Moving the unique_ptr does not move the probe, so the reference stays valid for as long as
    // the collector lives.
    FakeProbe& ref = *probe;
    collector_->AddProbe(std::move(probe));
    return ref;
  }

  // A probe added last that hands each of its ticks over to the test.
  void AddSyncProbe() {
    // Probes collect in the order they were added, so this one must come last. Its send waits for
    // the test, which means each tick that gets this far needs a matching receive or the sampling
    // thread stays blocked.
    AddProbe("Sync", {}).OnCollect([this](common::ProbeCollector&, int tick) {
      collected_.Send(tick);
      return base::Ok();
    });
  }

  // One tick, waiting until every probe has collected.
  void Tick(runtime::SystemTime time) {
    // Returns once the probes have collected, which is before the row is written. A test that
    // needs the row has to call Stop, which waits for the rest of the tick.
    ticks_.Send(time);
    collected_.Recv();
  }

  TempDir dir_;
  Events events_;
  // Room for one tick, so that a test can send it without waiting for the sampling thread to be
  // ready.
  runtime::Channel<runtime::SystemTime> ticks_{1};
  runtime::Channel<int> collected_{0};
  std::shared_ptr<std::atomic<bool>> ticker_stopped_ = std::make_shared<std::atomic<bool>>(false);
  // Declared last and so destroyed first: its probes refer to the events and channels above.
  std::unique_ptr<Collector> collector_;
};

// Runs every case through both ways of making a collector and expects the same answer. Where
// packages and interval are both wrong, the packages are reported.
TEST(CollectorNewTest, ChecksTheConfigurationInOrder) {
  struct Case {
    std::vector<std::string> packages;
    runtime::Duration interval;
    std::string error;  // empty: accepted
  };
  const std::string kPackages = "no package set for monitoring";
  const std::string kInterval = "interval duration must be within [10ms ; 10m]";
  // The limits themselves are accepted. The rejected 9'999'999 ns and 600'000'000'001 ns lie a
  // single nanosecond outside 10 ms and 10 min.
  const Case cases[] = {
      {{}, 200ms, kPackages},
      {{}, 0ns, kPackages},
      {{"p"}, 10ms, ""},
      {{"p"}, 10min, ""},
      {{"p"}, 9'999'999ns, kInterval},
      {{"p"}, 600'000'000'001ns, kInterval},
      {{"p"}, 0ns, kInterval},
      {{"p"}, -200ms, kInterval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.packages) + " " + std::to_string(c.interval.count()));
    // The folder does not exist, which does no harm here because the file is opened only by Start.
    const CollectorConfig config{.Interval = c.interval, .Packages = c.packages, .OutputCSVPath = "/nonexistent/x"};
    auto made = Collector::New(config);
    auto madeWithClock =
        Collector::newCollector(config, std::make_unique<FakeTicker>(runtime::Channel<runtime::SystemTime>(1),
                                                                     std::make_shared<std::atomic<bool>>(false)));
    if (c.error.empty()) {
      EXPECT_TRUE(made.has_value());
      EXPECT_TRUE(madeWithClock.has_value());
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().message(), c.error);
      ASSERT_FALSE(madeWithClock.has_value());
      EXPECT_EQ(madeWithClock.error().message(), c.error);
    }
  }
}

// Follows two ticks through Add and the row: values go to the column of their registration
// whatever the order of the calls, the first value of a metric wins, and the next tick starts with
// none.
TEST_F(CollectorTest, WritesHeaderAndOneRowPerTickInColumnOrder) {
  std::vector<std::string> addErrors;
  AddProbe("A", {"C_PL", "M_PL"}).OnCollect([&](common::ProbeCollector& c, int tick) {
    if (tick == 1) {
      EXPECT_TRUE(c.Add("M_PL", "1843212").has_value());
      // The refused second value must not replace the first, so the row keeps 1843212.
      auto again = c.Add("M_PL", "999");
      addErrors.push_back(again ? "" : again.error().message());
    }
    // Added after M_PL on the first tick but registered before it, so it still stands to the left
    // in the row.
    EXPECT_TRUE(c.Add("C_PL", tick == 1 ? "23.51" : "0.00").has_value());
    // Refused because the collector has set the timestamp of the tick before any probe runs.
    auto stamp = c.Add("timestamp", "1");
    addErrors.push_back(stamp ? "" : stamp.error().message());
    return base::Ok();
  });
  AddProbe("B", {"C_ID"}).OnCollect([&](common::ProbeCollector& c, int tick) {
    // A name without a column is accepted once and refused the second time in the same tick. It
    // works again on the next tick and leaves no trace in the file.
    EXPECT_TRUE(c.Add("NOT_REGISTERED", "7").has_value());
    auto again = c.Add("NOT_REGISTERED", "8");
    addErrors.push_back(again ? "" : again.error().message());
    if (tick == 1) {
      EXPECT_TRUE(c.Add("C_ID", "4.50").has_value());
    }
    return base::Ok();
  });
  AddSyncProbe();

  ASSERT_TRUE(collector_->Start().has_value());
  // The header is on disk as soon as Start returns, before any tick.
  EXPECT_EQ(ReadFileOrDie(Output()), "timestamp,C_PL,M_PL,C_ID\n");

  // The 999'999 ns are cut off and not rounded up, so the row says 1639478400123.
  Tick(At(1639478400123, 999'999));
  Tick(At(1639478400323));
  ASSERT_TRUE(collector_->Stop().has_value());

  EXPECT_EQ(ReadFileOrDie(Output()),
            "timestamp,C_PL,M_PL,C_ID\n"
            "1639478400123,23.51,1843212,4.50\n"
            "1639478400323,0.00,0,0\n");
  // Three errors from the first tick and two from the second, where M_PL is not added. The vector
  // is filled on the sampling thread; reading it here is in order because Stop has joined that
  // thread.
  EXPECT_THAT(addErrors, ElementsAre("metric M_PL already exists", "metric timestamp already exists",
                                     "metric NOT_REGISTERED already exists", "metric timestamp already exists",
                                     "metric NOT_REGISTERED already exists"));
  EXPECT_TRUE(*ticker_stopped_);
}

// Both ways of having no value give "0": a probe that adds nothing and one that adds an empty
// text. A probe without metrics adds no column.
TEST_F(CollectorTest, MissingOrEmptyValuesAreWrittenAsZero) {
  AddProbe("Silent", {"C_PL"});
  AddProbe("Empty", {"M_PL"}).OnCollect([](common::ProbeCollector& c, int) { return c.Add("M_PL", ""); });
  AddProbe("NoMetrics", {});
  AddSyncProbe();
  ASSERT_TRUE(collector_->Start().has_value());
  Tick(At(1000));
  Tick(At(2000));
  ASSERT_TRUE(collector_->Stop().has_value());
  EXPECT_EQ(ReadFileOrDie(Output()), "timestamp,C_PL,M_PL\n1000,0,0\n2000,0,0\n");
}

// Lets each of the three stages fail in a different probe and checks that the failure is logged,
// that the other probes go on, and that the failing probe is not dropped.
TEST_F(CollectorTest, ProbeFailuresAreLoggedAndTheProbesKept) {
  // Asks for the column the collector has already taken. Its second metric is registered all the
  // same, which is why Second is later refused C_PL.
  auto& first = AddProbe("First", {"timestamp", "C_PL"});
  AddProbe("Second", {"C_PL", "M_PL"}).OnCollect([](common::ProbeCollector& c, int) {
    (void)c.Add("M_PL", "5");
    // The percent sign and the braces must reach the log unchanged, which they would not if the
    // message were used as a format string.
    return base::Fail("could not get platform memory: 100% {broken}");
  });
  AddProbe("Third", {}).FailShutdown("shutdown failed");
  AddSyncProbe();

  // Set up before Start, because the first two messages come from Init.
  LogCapture log;
  ASSERT_TRUE(collector_->Start().has_value());
  EXPECT_EQ(ReadFileOrDie(Output()), "timestamp,C_PL,M_PL\n");
  Tick(At(1000));
  ASSERT_TRUE(collector_->Stop().has_value());
  const std::string output = log.Stop();

  EXPECT_EQ(output,
            "error while collecting probe First : metric timestamp already exists\n"
            "error while collecting probe Second : metric C_PL already exists\n"
            "error while collecting probe Second : could not get platform memory: 100% {broken}\n"
            "error while shutting down probe Third : shutdown failed\n");
  // M_PL keeps its 5: a value added before the probe failed still belongs to the row.
  EXPECT_EQ(ReadFileOrDie(Output()), "timestamp,C_PL,M_PL\n1000,0,5\n");
  EXPECT_THAT(events_.Get(), ElementsAre("Init First", "Init Second", "Init Third", "Init Sync", "Collect First",
                                         "Collect Second", "Collect Third", "Collect Sync", "Shutdown First",
                                         "Shutdown Second", "Shutdown Third", "Shutdown Sync"));
  // During Init the packages are known and discovery has not run yet.
  EXPECT_THAT(first.init_packages, ElementsAre("com.example.app", "com.other"));
  EXPECT_EQ(first.init_pids, 0u);
}

// An allocation that fails on the sampling thread must not end the process:
// sampling stops, the rows written so far stay whole, and Stop says why, so
// that a run ends through its closing steps.
TEST_F(CollectorTest, OutOfMemoryWhileSamplingStopsTheSamplingNotTheProcess) {
  // Has room for the one value sent, so the probe gets on to the throw without waiting for the
  // test.
  runtime::Channel<int> threw(1);
  AddProbe("Greedy", {"C_PL"}).OnCollect([&threw](common::ProbeCollector& c, int tick) -> base::Status {
    if (tick == 2) {
      threw.TrySend(tick);
      throw std::bad_alloc();
    }
    return c.Add("C_PL", "7");
  });
  AddSyncProbe();

  LogCapture log;
  ASSERT_TRUE(collector_->Start().has_value());
  Tick(At(1000));
  // Sent directly and not through Tick, which would wait for the Sync probe that this tick never
  // reaches.
  ticks_.Send(At(2000));
  // Makes sure that the second tick has reached the probe; otherwise Stop could come first and
  // nothing would be thrown.
  threw.Recv();
  // This tick may be taken or left waiting when Stop arrives. Either way no probe may collect for
  // it.
  ticks_.Send(At(3000));
  const base::Status stopped = collector_->Stop();
  const std::string output = log.Stop();

  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "sampling stopped: out of memory");
  EXPECT_EQ(output, "collection error: out of memory, sampling stopped\n");
  EXPECT_EQ(ReadFileOrDie(Output()), "timestamp,C_PL\n1000,7\n");
  // Greedy collects twice and Sync once: the throw cut off the second tick, and the third did not
  // reach the probes. Both probes are still shut down.
  EXPECT_THAT(events_.Get(), ElementsAre("Init Greedy", "Init Sync", "Collect Greedy", "Collect Sync", "Collect Greedy",
                                         "Shutdown Greedy", "Shutdown Sync"));
}

// Takes the process directory away for one tick. That tick must leave a log line and no row, and
// the next one must work again without a restart.
TEST_F(CollectorTest, FailedDiscoveryLeavesNoRow) {
  const std::string root = dir_.Path("proc");
  ::mkdir(root.c_str(), 0755);
  ::mkdir((root + "/9").c_str(), 0755);
  // The length of 16 counts the 15 letters and dots of the name and its closing zero byte, which a
  // plain string would lose.
  quenmar::testing::WriteFileOrDie(root + "/9/cmdline", std::string_view("com.example.app\0", 16));
  MakeCollector(root);

  std::vector<std::vector<std::int32_t>> seen;
  AddProbe("A", {"C_PL"}).OnCollect([&](common::ProbeCollector& c, int tick) {
    const auto pids = c.Env().ProcessPIDs();
    seen.emplace_back(pids.begin(), pids.end());
    return c.Add("C_PL", std::to_string(tick));
  });
  AddSyncProbe();
  LogCapture log;
  ASSERT_TRUE(collector_->Start().has_value());

  Tick(At(1000));
  ASSERT_EQ(::rename(root.c_str(), (root + ".away").c_str()), 0);
  // Not sent through Tick, because the failed discovery keeps the Sync probe from answering.
  ticks_.Send(At(1200));
  // Waits for the message so that the directory comes back only after the tick has failed.
  EXPECT_TRUE(log.WaitFor("collection error: open " + root + ": no such file or directory\n"));
  ASSERT_EQ(::rename((root + ".away").c_str(), root.c_str()), 0);
  Tick(At(1400));
  ASSERT_TRUE(collector_->Stop().has_value());

  EXPECT_EQ(log.Stop(), "collection error: open " + root + ": no such file or directory\n");
  // The row for 1400 holds 2 and not 3: the probe was not called for the tick at 1200.
  EXPECT_EQ(ReadFileOrDie(Output()), "timestamp,C_PL\n1000,1\n1400,2\n");
  EXPECT_THAT(seen, ElementsAre(ElementsAre(9), ElementsAre(9)));
}

// Holds a probe in the middle of a tick while another thread calls Stop. Stop may return only
// after the probe is let go and its row is written.
TEST_F(CollectorTest, StopWaitsForTheTickInProgress) {
  runtime::Channel<runtime::Signal> entered(0), release(0);
  AddProbe("Slow", {"C_PL"}).OnCollect([&](common::ProbeCollector& c, int) {
    entered.Send({});
    release.Recv();
    events_.Record("Collect Slow done");
    return c.Add("C_PL", "1");
  });
  ASSERT_TRUE(collector_->Start().has_value());
  ticks_.Send(At(1000));
  entered.Recv();

  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    EXPECT_TRUE(collector_->Stop().has_value());
    stopped = true;
  });
  // Gives a Stop that returns too early time to show itself. A slow machine cannot fail the check,
  // since a stopper that has not started yet also leaves the flag false.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(stopped);
  release.Send({});
  stopper.join();

  // The shutdown comes after the end of the collect, so a probe is not shut down while it is still
  // working.
  EXPECT_THAT(events_.Get(), ElementsAre("Init Slow", "Collect Slow", "Collect Slow done", "Shutdown Slow"));
  EXPECT_EQ(ReadFileOrDie(Output()), "timestamp,C_PL\n1000,1\n");
  EXPECT_TRUE(*ticker_stopped_);
}

// The descriptors of this process that refer to `path`.
int OpenCount(const std::string& path) {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // readlink does not end the text with a zero byte, so the length it returns is needed. The
    // entries "." and ".." are not links; they give an error and are skipped.
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == path) ++count;
  }
  ::closedir(fds);
  return count;
}

// Shows the buffering from outside: during the run the file grows by full blocks, which may cut a
// row in two, and Stop writes the remainder and closes the file.
TEST_F(CollectorTest, RowsReachTheFileInWholeBlocksAndAllAtStop) {
  AddProbe("A", {"C_PL"}).OnCollect([](common::ProbeCollector& c, int tick) {
    return c.Add("C_PL", std::to_string(tick));
  });
  AddSyncProbe();
  ASSERT_TRUE(collector_->Start().has_value());
  const std::string header = "timestamp,C_PL\n";

  std::string expected = header;
  // The rows are 16, 17 or 18 bytes long depending on the digits of the tick: 9*16 + 90*17 +
  // 201*18 = 5292 bytes, enough for one full block. It fills up around row 234, so the last row,
  // perhaps not yet written when the file is read, makes no difference.
  for (int tick = 1; tick <= 300; ++tick) {
    const std::int64_t ms = 1639478400000 + tick * 200;
    Tick(At(ms));
    expected += std::to_string(ms) + "," + std::to_string(tick) + "\n";
  }
  ASSERT_GT(expected.size(), header.size() + 4096);
  // The rows are written only in whole buffers: header, then 4096-byte blocks.
  const std::string before = ReadFileOrDie(Output());
  EXPECT_EQ((before.size() - header.size()) % 4096, 0u);
  EXPECT_GE(before.size(), header.size() + 4096);
  EXPECT_EQ(before, expected.substr(0, before.size()));
  // One descriptor during the run and none after Stop, so the file is neither opened twice nor
  // left open.
  EXPECT_EQ(OpenCount(Output()), 1);

  ASSERT_TRUE(collector_->Stop().has_value());
  EXPECT_EQ(ReadFileOrDie(Output()), expected);
  EXPECT_EQ(OpenCount(Output()), 0);
}

// The check for probes comes before the file is opened, so a refused Start does not cost the
// results of an earlier run.
TEST_F(CollectorTest, StartWithoutProbesLeavesTheFileAlone) {
  quenmar::testing::WriteFileOrDie(Output(), "old results\n");
  auto started = collector_->Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), ErrNoProbes);
  EXPECT_EQ(started.error().message(), "no probes has been configured");
  EXPECT_EQ(ReadFileOrDie(Output()), "old results\n");
}

TEST(CollectorStartTest, FileThatCannotBeOpenedOrWritten) {
  struct Case {
    std::string path;
    std::string error;
    std::vector<std::string> events;
  };
  // The first path fails on opening, before any probe is initialised, so there are no events.
  // /dev/full can be opened and refuses the write, which Start notices because it flushes the
  // header.
  const Case cases[] = {
      {"/nonexistent/dir/probe.results", "open /nonexistent/dir/probe.results: no such file or directory", {}},
      // The header cannot be written: what the probes started is released,
      // since no Stop follows a failed Start.
      {"/dev/full", "write /dev/full: no space left on device", {"Init A", "Shutdown A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Events events;
    auto made = Collector::newCollector({.Interval = 10ms, .Packages = {"p"}, .OutputCSVPath = c.path},
                                        std::make_unique<FakeTicker>(runtime::Channel<runtime::SystemTime>(1),
                                                                     std::make_shared<std::atomic<bool>>(false)));
    ASSERT_TRUE(made.has_value());
    (*made)->AddProbe(std::make_unique<FakeProbe>("A", std::vector<std::string>{"C_PL"}, events));
    auto started = (*made)->Start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), c.error);
    // Destroyed before the events are compared, to show that the destructor does not shut the
    // probes down a second time after a failed Start.
    made->reset();
    EXPECT_EQ(events.Get(), c.events);
  }
}

// The clock runs from New on and not from Start. After a wait of 150 ms with a 20 ms interval a
// tick is already due, and it must be written with its own time.
TEST(CollectorClockTest, LateStartWritesTheEarlierTickFirst) {
  TempDir dir;
  const auto created =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto made = Collector::New({.Interval = 20ms, .Packages = {"p"}, .OutputCSVPath = dir.Path("probe.results")});
  ASSERT_TRUE(made.has_value());
  runtime::Channel<int> collected(1);
  Events events;
  auto probe = std::make_unique<FakeProbe>("A", std::vector<std::string>{}, events);
  probe->OnCollect([&](common::ProbeCollector&, int tick) {
    // Only the first tick is reported, and the channel has room for it, so later ticks cannot
    // block the sampling thread while the test is stopping it.
    if (tick == 1) collected.Send(tick);
    return base::Ok();
  });
  (*made)->AddProbe(std::move(probe));
  std::this_thread::sleep_for(150ms);

  const auto beforeStart =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE((*made)->Start().has_value());
  collected.Recv();
  ASSERT_TRUE((*made)->Stop().has_value());

  const std::string content = ReadFileOrDie(dir.Path("probe.results"));
  ASSERT_TRUE(content.starts_with("timestamp\n")) << content;
  // The 10 characters skipped are "timestamp" and its newline; the conversion then stops at the
  // end of the first row.
  const std::int64_t first = std::stoll(content.substr(10));
  // The first tick must carry a time before Start and not before New, so it was neither dropped
  // nor given a new time.
  EXPECT_LT(first, beforeStart);
  EXPECT_GE(first, created);
}

// The real engine: discovery and the four probes against this machine.
TEST(CollectorEngineTest, SamplesARunningPackage) {
  quenmar::testing::NamedProcess app("com.example.app");
  // A process named after the package with a colon and a suffix belongs to the package as well, so
  // discovery has to return both ids.
  quenmar::testing::NamedProcess remote("com.example.app:remote");
  // The ASSERT stops the test here if either helper process reported a failure, since all later
  // checks depend on them.
  ASSERT_FALSE(::testing::Test::HasFailure());
  TempDir dir;
  auto made =
      Collector::New({.Interval = 10ms, .Packages = {"com.example.app"}, .OutputCSVPath = dir.Path("probe.results")});
  ASSERT_TRUE(made.has_value());
  auto& collector = **made;
  collector.AddProbe(std::make_unique<probes::PlatformCPUProbe>(common::kProcRoot));
  collector.AddProbe(std::make_unique<probes::PlatformMemoryProbe>(common::kProcRoot));
  collector.AddProbe(std::make_unique<probes::ProcessCPUProbe>(common::kProcRoot));
  collector.AddProbe(std::make_unique<probes::ProcessMemoryProbe>(common::kProcRoot));
  runtime::Channel<std::vector<std::int32_t>> pids(1);
  Events events;
  auto watcher = std::make_unique<FakeProbe>("Watcher", std::vector<std::string>{}, events);
  watcher->OnCollect([&](common::ProbeCollector& c, int tick) {
    // Sent once, on the fifth tick, into a channel with room for it, so the probe does not hold up
    // sampling. Its arrival also tells the test that five ticks have reached the last probe.
    if (tick == 5) pids.Send({c.Env().ProcessPIDs().begin(), c.Env().ProcessPIDs().end()});
    return base::Ok();
  });
  collector.AddProbe(std::move(watcher));

  LogCapture log;
  ASSERT_TRUE(collector.Start().has_value());
  EXPECT_THAT(pids.Recv(), ::testing::UnorderedElementsAre(app.pid(), remote.pid()));
  ASSERT_TRUE(collector.Stop().has_value());
  // An empty log means that no discovery and no probe reported an error on this machine.
  EXPECT_EQ(log.Stop(), "");

  const std::string content = ReadFileOrDie(dir.Path("probe.results"));
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < content.size();) {
    const auto end = content.find('\n', start);
    // Each line has to end in a newline, so a row cut short at the end of the file fails here.
    ASSERT_NE(end, std::string::npos) << content;
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  // The header and at least five rows: the watcher answered in the fifth tick, and Stop waits
  // until that row is written.
  ASSERT_GE(lines.size(), 6u) << content;
  EXPECT_EQ(lines[0], "timestamp,C_PL,M_PL,C_ID,M_ID");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const auto comma = lines[i].find(',', start);
      // After the last comma, find returns npos and the length becomes very large; substr then
      // takes everything up to the end of the line.
      fields.push_back(lines[i].substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    ASSERT_EQ(fields.size(), 5u);
    // Milliseconds since the epoch have 13 digits today, while seconds would have 10.
    EXPECT_EQ(fields[0].size(), 13u);
    EXPECT_TRUE(fields[4].ends_with(".00"));
    EXPECT_GT(std::stod(fields[4]), 0.0);
    EXPECT_GT(std::stoll(fields[2]), 0);
  }
}

// The descriptors this process has open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // the listing's own
}

// A process directory of ordinary files with what the process probes read:
// the device's counters, and each process's command line and counters.
// Files are rewritten in place, as the kernel's change under a descriptor
// kept open.
class FakeProcesses {
 public:
  explicit FakeProcesses(const TempDir& dir) : dir_(dir) {}
  const std::string& root() const { return dir_.path(); }

  void SetDevice(std::int64_t total, std::uint64_t used_kib) {
    // The numbers on the first line add up to `total`: 11000 is written as 10990 and 10.
    dir_.WriteFile("stat", fmt::format("cpu  {} 0 10 0 0 0 0 0 0 0\ncpu0 1 1 1 1\n", total - 10));
    dir_.WriteFile("meminfo",
                   fmt::format("MemTotal: {} kB\nMemFree: 100 kB\nBuffers: 0 kB\nCached: 0 kB\n", used_kib + 100));
  }
  // Writes the fields at the positions Linux uses: processor time as the 14th of stat, start time
  // as the 22nd, resident pages as the 2nd of statm. The start time tells apart two processes that
  // had the same id one after the other.
  void Set(int pid, std::string_view cmdline, std::int64_t cpu, std::uint64_t pages, std::uint64_t start = 500) {
    const std::string name = std::to_string(pid);
    dir_.WriteFile(name + "/cmdline", cmdline);
    dir_.WriteFile(name + "/stat",
                   fmt::format("{} (p) S 1 1 1 0 -1 0 0 0 0 0 {} 5 0 0 20 0 1 0 {} 9 9\n", pid, cpu, start));
    dir_.WriteFile(name + "/statm", fmt::format("900 {} 50 1 0 70 0\n", pages));
  }
  // The process ends: its files read empty from then on, also through a
  // descriptor kept open, and its entry goes.
  void End(int pid) {
    const std::string name = std::to_string(pid);
    for (const char* file : {"/cmdline", "/stat", "/statm"}) {
      dir_.WriteFile(name + file, "");
      ::unlink(dir_.Path(name + file).c_str());
    }
    ::rmdir(dir_.Path(name).c_str());
  }

 private:
  // A reference, so the folder has to outlive this object.
  const TempDir& dir_;
};

// A collector of the process probes over `root`, on a hand-driven clock.
struct ProcessProbesRun {
  ProcessProbesRun(const std::string& root, std::optional<std::size_t> kept, std::string output)
      : output(std::move(output)) {
    auto made = Collector::newCollector({.Interval = 200ms,
                                         .Packages = {"com.example.app"},
                                         .OutputCSVPath = this->output,
                                         .proc_root = root,
                                         .kept_descriptors = kept},
                                        std::make_unique<FakeTicker>(ticks, std::make_shared<std::atomic<bool>>()));
    if (!made) {
      // Gtest's ASSERT macros cannot be used in a constructor. The failure is recorded and
      // collector stays null, so the test must check for failures before using it.
      ADD_FAILURE() << made.error().message();
      return;
    }
    collector = std::move(*made);
    collector->AddProbe(std::make_unique<probes::PlatformMemoryProbe>(root));
    collector->AddProbe(std::make_unique<probes::ProcessCPUProbe>(root));
    collector->AddProbe(std::make_unique<probes::ProcessMemoryProbe>(root));
    auto sync = std::make_unique<FakeProbe>("Sync", std::vector<std::string>{}, events);
    sync->OnCollect([this](common::ProbeCollector& c, int tick) {
      // Read on the sampling thread after the process probes of the same tick. The send that
      // follows lets the test read the number without a lock.
      kept_descriptors = c.Files().KeptDescriptors();
      collected.Send(tick);
      return base::Ok();
    });
    collector->AddProbe(std::move(sync));
  }
  void Tick(runtime::SystemTime time) {
    ticks.Send(time);
    collected.Recv();
  }

  std::string output;
  Events events;
  runtime::Channel<runtime::SystemTime> ticks{1};
  runtime::Channel<int> collected{0};
  std::size_t kept_descriptors = 0;  // as the latest tick left it
  // Declared last and so destroyed first, while the channels and events its probes use still
  // exist.
  std::unique_ptr<Collector> collector;
};

// The rows of collectors that keep descriptors open (enough of them, and
// too few) are those of one that opens, reads and closes every file, tick
// by tick over the same processes as they come, rename themselves, end,
// and hand their ids on.
TEST(CollectorKeptFilesTest, RowsAreTheSameWithAndWithoutKeptDescriptors) {
  using namespace std::string_view_literals;
  TempDir dir;
  FakeProcesses proc(dir);
  struct Step {
    std::string what;
    std::function<void(FakeProcesses&)> change;
  };
  // Each step changes the files between two ticks and builds on the state left by the one before.
  const Step steps[] = {
      {"start",
       [](FakeProcesses& p) {
         // The sv suffix keeps the zero byte that closes the command line; a plain C string would
         // end before it.
         p.Set(7, "com.example.app\0"sv, 100, 1000);
         p.Set(8, "zygote\0"sv, 50, 800);
         p.Set(9, "com.example.app:remote\0"sv, 10, 300);
         p.Set(10, ""sv, 0, 0);  // a kernel thread
       }},
      {"counters move",
       [](FakeProcesses& p) {
         p.Set(7, "com.example.app\0"sv, 150, 1100);
         p.Set(9, "com.example.app:remote\0"sv, 30, 310);
       }},
      {"renamed after start", [](FakeProcesses& p) { p.Set(8, "com.example.app:push\0"sv, 60, 900); }},
      {"ended", [](FakeProcesses& p) { p.End(9); }},
      {"id handed on at once, to a later start",
       [](FakeProcesses& p) {
         // Both calls happen between two ticks, so discovery sees id 7 without a gap. Only the
         // start time, 900 instead of 500, reveals the new process, whose processor time has
         // fallen from 150 to 5.
         p.End(7);
         p.Set(7, "com.example.app\0"sv, 5, 700, 900);
       }},
      {"new process", [](FakeProcesses& p) { p.Set(11, "com.example.app\0"sv, 1, 200); }},
      {"renamed away", [](FakeProcesses& p) { p.Set(8, "com.other\0"sv, 70, 900); }},
      {"counters move again",
       [](FakeProcesses& p) {
         p.Set(7, "com.example.app\0"sv, 40, 720, 900);
         p.Set(11, "com.example.app\0"sv, 21, 210);
       }},
  };

  // Three budgets over one directory: more descriptors than the few processes need, too few for
  // them, and none at all. The last run opens its files afresh each time and serves as the
  // reference.
  ProcessProbesRun kept(proc.root(), 100, dir.Path("kept.csv"));
  ProcessProbesRun tight(proc.root(), 2, dir.Path("tight.csv"));
  ProcessProbesRun old_way(proc.root(), 0, dir.Path("old.csv"));
  ProcessProbesRun* const runs[] = {&kept, &tight, &old_way};
  // Must come before the runs are used, since one that could not be built has no collector.
  ASSERT_FALSE(::testing::Test::HasFailure());
  LogCapture log;
  // Counted after the log capture has opened its own descriptors and compared before it closes
  // them, so that they cancel out.
  const std::size_t descriptors_before = OpenDescriptors();
  for (auto* run : runs) ASSERT_TRUE(run->collector->Start().has_value());
  std::int64_t total = 10000;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].what);
    // The device's total has to grow from tick to tick, as a share of processor time is taken from
    // the difference between two readings.
    total += 1000;
    proc.SetDevice(total, 5000 + i);
    steps[i].change(proc);
    // Each Tick returns only after its run has read the files, so the next step cannot change them
    // under a run that is still collecting.
    for (auto* run : runs) run->Tick(At(1000 + static_cast<std::int64_t>(i) * 200));
    EXPECT_GT(kept.kept_descriptors, 0u);
    // The small budget is a hard limit, even while more processes are alive than it could serve.
    EXPECT_LE(tight.kept_descriptors, 2u);
    EXPECT_EQ(old_way.kept_descriptors, 0u);
  }
  for (auto* run : runs) ASSERT_TRUE(run->collector->Stop().has_value());
  EXPECT_EQ(OpenDescriptors(), descriptors_before) << "kept files left open after the run";
  EXPECT_EQ(log.Stop(), "");

  const std::string rows = ReadFileOrDie(old_way.output);
  // Eight steps and the header make nine lines, so no tick was lost before the files are compared.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), static_cast<std::ptrdiff_t>(std::size(steps)) + 1) << rows;
  // Compared byte for byte: keeping descriptors open may save work but must not change a value in
  // any row.
  EXPECT_EQ(ReadFileOrDie(kept.output), rows);
  EXPECT_EQ(ReadFileOrDie(tight.output), rows);
}

}  // namespace
}  // namespace quenmar::lib::collector
