#pragma once

#include <memory>
#include <string>

namespace quenmar::monitoring {

// One state of the monitoring state machine.
class IState {
 public:
  virtual ~IState() = default;
  // The state's fixed name, as the state-switch lines show it.
  virtual std::string Name() const = 0;
  // Does the state's work, as long as the state lasts, and returns the
  // state to go to next.
  virtual std::unique_ptr<IState> Run() = 0;
};

}  // namespace quenmar::monitoring
