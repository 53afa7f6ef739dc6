// Runs the console log in a process of its own, so that tests can see its
// standard output, its debug switch as read from the environment, and its
// exit status.
//
//   log_test_helper lines             a few console and debug lines
//   log_test_helper fatal             Fatalf from a worker while others run
//   log_test_helper logerror PATH MSG LogError(PATH, MSG)

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"

namespace {

using namespace quenmar;

void Lines() {
  log::Logf("androidVersion: {}", 30);
  log::Debugf("debug line {}", 1);
  const std::string composed = "100% done {} %d %s {0}";
  log::Logf("{}", composed);
  log::Debugf("debug: {}", composed);
  log::Logf("last");
}

[[noreturn]] void Fatal() {
  std::atomic<bool> busy = true;
  std::vector<std::thread> workers;
  // Two threads that never end on their own: one spinning, one sleeping.
  workers.emplace_back([&] {
    while (busy.load()) {
    }
  });
  workers.emplace_back([] {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  workers.emplace_back([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log::Fatalf("Fatal: {}", "it broke: 50% {}");
  });
  for (auto& worker : workers) worker.join();
  log::Logf("still running");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "lines") {
    Lines();
    return 0;
  }
  if (args.size() == 1 && args[0] == "fatal") Fatal();
  if (args.size() == 3 && args[0] == "logerror") {
    log::LogError(args[1], args[2]);
    return 0;
  }
  return 2;
}
