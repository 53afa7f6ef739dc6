#pragma once

// Waits on several channels at once and takes a value from one that is
// ready. When several are ready, one of them is chosen at random, so that
// none is starved. The handler of the chosen case runs after the lock is
// released, in the calling thread.
//
//   runtime::Select select;
//   select.Recv(quit, [&](runtime::Signal) { done = true; })
//         .Recv(ticker.C(), [&](runtime::SystemTime t) { Tick(t); });
//   while (!done) select.Wait();

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/channel.h"

namespace quenmar::runtime {

class Select {
 public:
  template <typename T, typename Handler>
  Select& Recv(const Channel<T>& channel, Handler handler) {
    cases_.push_back(std::make_unique<RecvCase<T, Handler>>(channel, std::move(handler)));
    return *this;
  }

  // Waits until a case is ready, takes its value and runs its handler.
  void Wait();

  // The same with a deadline; returns false, running nothing, when it passes
  // first.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    return WaitUntil(std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }

  // Runs a ready case if there is one; never waits.
  bool Poll();

 private:
  struct Case {
    virtual ~Case() = default;
    virtual bool Ready() const = 0;
    virtual void Take() = 0;  // with the hub's lock held
    virtual void Run() = 0;   // without it
  };

  template <typename T, typename Handler>
  struct RecvCase final : Case {
    RecvCase(Channel<T> c, Handler h) : channel(std::move(c)), handler(std::move(h)) {}
    bool Ready() const override { return channel.ReadyLocked(); }
    void Take() override { value.emplace(channel.TakeLocked()); }
    void Run() override {
      T taken = std::move(*value);
      value.reset();
      handler(std::move(taken));
    }
    Channel<T> channel;
    Handler handler;
    std::optional<T> value;
  };

  // With the lock held: takes the value of one ready case, chosen at random.
  Case* TakeReadyLocked();

  std::vector<std::unique_ptr<Case>> cases_;
};

}  // namespace quenmar::runtime
