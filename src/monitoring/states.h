#pragma once

// The four states of monitoring mode. Each refers to the command's one
// Monitoring context and is made anew at each transition.
//
//   idle -> monitoring        the start marker is there
//   monitoring -> Error       the measure did not start, or a stop failed
//   monitoring -> idle        the test outcome arrived, or the measure limit
//   monitoring -> stopped     a signal, and the stop broadcast went out
//   Error -> idle             always, after removing the markers

#include <memory>
#include <string>
#include <string_view>

#include "monitoring/monitoring.h"
#include "monitoring/state.h"

namespace quenmar::monitoring {

inline constexpr std::string_view kIdleStateName = "idle";
inline constexpr std::string_view kMonitoringStateName = "monitoring";
inline constexpr std::string_view kErrorStateName = "Error";
inline constexpr std::string_view kStoppedStateName = "stopped";

// Waits for the start marker: looks at once, then every idle_polling.
class IdleState final : public IState {
 public:
  explicit IdleState(Monitoring& monitoring) : monitoring_(monitoring) {}
  std::string Name() const override { return std::string(kIdleStateName); }
  std::unique_ptr<IState> Run() override;

 private:
  Monitoring& monitoring_;
};

// Runs one measure until its outcome, a signal, the measure limit or a
// failed stop; a stop marker found on the way is passed on to the app.
class MonitoringState final : public IState {
 public:
  explicit MonitoringState(Monitoring& monitoring) : monitoring_(monitoring) {}
  std::string Name() const override { return std::string(kMonitoringStateName); }
  std::unique_ptr<IState> Run() override;

 private:
  Monitoring& monitoring_;
};

// Removes the markers after a failure and goes back to idle.
class ErrorState final : public IState {
 public:
  explicit ErrorState(Monitoring& monitoring) : monitoring_(monitoring) {}
  std::string Name() const override { return std::string(kErrorStateName); }
  std::unique_ptr<IState> Run() override;

 private:
  Monitoring& monitoring_;
};

// The end: run once after the loop.
class StoppedState final : public IState {
 public:
  explicit StoppedState(Monitoring& monitoring) : monitoring_(monitoring) {}
  std::string Name() const override { return std::string(kStoppedStateName); }
  std::unique_ptr<IState> Run() override;

 private:
  Monitoring& monitoring_;
};

}  // namespace quenmar::monitoring
