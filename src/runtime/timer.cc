#include "runtime/timer.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace quenmar::runtime {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Runs every timer of the process on one thread. Callbacks run with the
// service's lock held, so once Cancel returns, the cancelled timer's
// callback is neither running nor going to run.
class TimerService {
 public:
  static TimerService& Get() {
    static TimerService* service = new TimerService;  // never destroyed
    return *service;
  }

  // Calls `fire` at `first`, then, when `period` is positive, at the next
  // point of the grid first + k * period after each firing.
  std::uint64_t Schedule(SteadyTime first, Duration period, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++last_id_;
    Entry entry{first, first, period, std::move(fire)};
    auto position = queue_.emplace(first, id);
    entries_.emplace(id, std::make_pair(std::move(entry), position));
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    wake_.notify_one();
    return id;
  }

  // True when the timer was still scheduled.
  bool Cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    queue_.erase(found->second.second);
    entries_.erase(found);
    return true;
  }

 private:
  struct Entry {
    SteadyTime origin;
    SteadyTime next;
    Duration period;
    std::function<void()> fire;
  };
  using Queue = std::multimap<SteadyTime, std::uint64_t>;

  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const SteadyTime due = queue_.begin()->first;
      const SteadyTime now = std::chrono::steady_clock::now();
      if (now < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      // The queue node is taken out and put back with its new time, so a
      // periodic timer allocates nothing per tick.
      auto node = queue_.extract(queue_.begin());
      auto found = entries_.find(node.mapped());
      Entry& entry = found->second.first;
      entry.fire();
      if (entry.period.count() > 0) {
        // The next grid point strictly after now; missed points are skipped.
        const auto elapsed = std::chrono::steady_clock::now() - entry.origin;
        const auto periods = elapsed / entry.period + 1;
        entry.next = entry.origin + periods * entry.period;
        node.key() = entry.next;
        found->second.second = queue_.insert(std::move(node));
      } else {
        entries_.erase(found);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Queue queue_;
  std::unordered_map<std::uint64_t, std::pair<Entry, Queue::iterator>> entries_;
  std::uint64_t last_id_ = 0;
  bool thread_started_ = false;
};

}  // namespace

Timer::Timer(Duration delay) {
  Channel<SystemTime> channel = channel_;
  id_ = TimerService::Get().Schedule(std::chrono::steady_clock::now() + delay, Duration(0),
                                     [channel] { channel.TrySend(std::chrono::system_clock::now()); });
}

Timer::~Timer() { Stop(); }

bool Timer::Stop() { return TimerService::Get().Cancel(id_); }

PeriodicTimer::PeriodicTimer(Duration interval) {
  if (interval.count() <= 0) throw std::invalid_argument("non-positive interval for periodic timer");
  Channel<SystemTime> channel = channel_;
  const SteadyTime origin = std::chrono::steady_clock::now();
  // The grid starts at creation: the first tick is one interval later.
  id_ = TimerService::Get().Schedule(origin + interval, interval,
                                     [channel] { channel.TrySend(std::chrono::system_clock::now()); });
}

PeriodicTimer::~PeriodicTimer() { Stop(); }

void PeriodicTimer::Stop() { TimerService::Get().Cancel(id_); }

}  // namespace quenmar::runtime
