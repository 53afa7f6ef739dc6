#pragma once

// Queues between threads with a capacity of 0 or 1.
//
// Capacity 0: Send waits until a receiver has taken the value (a hand-over).
// Capacity 1: one value can wait in the channel; Send waits for room, and
// TrySend drops the value when the place is taken.
//
// All channels share one lock and one condition variable. Waits are few and
// short (a handful of threads), and the single lock makes a Select over
// several channels atomic without lock ordering.

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quenmar::runtime {
namespace detail {

struct Hub {
  std::mutex mutex;
  std::condition_variable changed;
};

Hub& GlobalHub();

}  // namespace detail

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : state_(std::make_shared<State>()) {
    assert(capacity <= 1);
    state_->capacity = capacity;
  }

  std::size_t capacity() const { return state_->capacity; }

  // Waits for room (capacity 1) or for a receiver to take the value
  // (capacity 0).
  void Send(T value) const {
    auto& hub = detail::GlobalHub();
    std::unique_lock lock(hub.mutex);
    hub.changed.wait(lock, [&] { return state_->items.size() < 1; });
    state_->items.push_back(std::move(value));
    const std::uint64_t ticket = ++state_->pushed;
    hub.changed.notify_all();
    if (state_->capacity == 0) {
      hub.changed.wait(lock, [&] { return state_->popped >= ticket; });
    }
  }

  // Puts the value into a free place and returns true, or drops it and
  // returns false. Only for capacity 1.
  bool TrySend(T value) const {
    assert(state_->capacity == 1);
    auto& hub = detail::GlobalHub();
    std::lock_guard lock(hub.mutex);
    if (!state_->items.empty()) return false;
    state_->items.push_back(std::move(value));
    ++state_->pushed;
    hub.changed.notify_all();
    return true;
  }

  T Recv() const {
    auto& hub = detail::GlobalHub();
    std::unique_lock lock(hub.mutex);
    hub.changed.wait(lock, [&] { return ReadyLocked(); });
    return TakeLocked();
  }

  std::optional<T> TryRecv() const {
    auto& hub = detail::GlobalHub();
    std::lock_guard lock(hub.mutex);
    if (!ReadyLocked()) return std::nullopt;
    return TakeLocked();
  }

  template <typename Rep, typename Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> timeout) const {
    auto& hub = detail::GlobalHub();
    std::unique_lock lock(hub.mutex);
    if (!hub.changed.wait_for(lock, timeout, [&] { return ReadyLocked(); })) return std::nullopt;
    return TakeLocked();
  }

  // Used by Select, with the hub's lock held.
  bool ReadyLocked() const { return !state_->items.empty(); }
  T TakeLocked() const {
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    ++state_->popped;
    detail::GlobalHub().changed.notify_all();
    return value;
  }

  // Channels compare equal when they are the same channel.
  friend bool operator==(const Channel& a, const Channel& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::size_t capacity = 0;
    std::deque<T> items;
    std::uint64_t pushed = 0;
    std::uint64_t popped = 0;
  };
  std::shared_ptr<State> state_;
};

// A value-less message, for stop requests and acknowledgements.
struct Signal {};

}  // namespace quenmar::runtime
