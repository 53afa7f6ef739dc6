#pragma once

// Something checked at a fixed period by a Handler.

namespace quenmar::watcher {

class IWatcher {
 public:
  virtual ~IWatcher() = default;
  // One check; the watcher reports what it finds itself.
  virtual void Check() = 0;
};

}  // namespace quenmar::watcher
