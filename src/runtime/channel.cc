/*
 * Picks one ready case of a `Select` and runs it, either waiting without limit, up to a deadline,
 * or not at all. `TakeReadyLocked` tests and takes under the hub's mutex; `Run` follows after the
 * mutex is released.
 */
#include "runtime/channel.h"

#include "runtime/select.h"

namespace quenmar::runtime {
namespace detail {

Hub& GlobalHub() {
  // Never destroyed: threads may still use it while the process exits.
  static Hub* hub = new Hub;
  return *hub;
}

}  // namespace detail

namespace {

// A small per-thread generator for the random choice among ready cases.
std::uint32_t NextRandom() {
  thread_local std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&state));
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

Select::Case* Select::TakeReadyLocked() {
  Case* ready[16];
  std::size_t count = 0;
  for (auto& c : cases_) {
    // At most 16 ready cases enter the draw; the bound protects the fixed array.
    if (c->Ready() && count < std::size(ready)) ready[count++] = c.get();
  }
  if (count == 0) return nullptr;
  Case* chosen = ready[count == 1 ? 0 : NextRandom() % count];
  chosen->Take();
  return chosen;
}

void Select::Wait() {
  auto& hub = detail::GlobalHub();
  Case* chosen = nullptr;
  {
    std::unique_lock lock(hub.mutex);
    // The predicate also takes the case, so no other thread can empty the channel between the
    // check and the take.
    hub.changed.wait(lock, [&] { return (chosen = TakeReadyLocked()) != nullptr; });
  }
  chosen->Run();
}

bool Select::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  auto& hub = detail::GlobalHub();
  Case* chosen = nullptr;
  {
    std::unique_lock lock(hub.mutex);
    // The predicate is tried once more at the deadline, so a case ready by then still wins.
    if (!hub.changed.wait_until(lock, deadline, [&] { return (chosen = TakeReadyLocked()) != nullptr; })) {
      return false;
    }
  }
  chosen->Run();
  return true;
}

bool Select::Poll() {
  auto& hub = detail::GlobalHub();
  Case* chosen = nullptr;
  {
    std::lock_guard lock(hub.mutex);
    chosen = TakeReadyLocked();
  }
  if (chosen == nullptr) return false;
  chosen->Run();
  return true;
}

}  // namespace quenmar::runtime
