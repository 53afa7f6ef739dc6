#pragma once

// Points HOST_PROC at a fresh directory for the life of the object.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::probes {

class HostProcDir {
 public:
  HostProcDir() { ::setenv("HOST_PROC", dir_.path().c_str(), 1); }
  ~HostProcDir() { ::unsetenv("HOST_PROC"); }

  const std::string& path() const { return dir_.path(); }
  // Writes `name` below the directory, or removes it when `content` is absent.
  void Put(std::string_view name, std::optional<std::string_view> content) const {
    if (content) {
      dir_.WriteFile(name, *content);
    } else {
      ::unlink(dir_.Path(name).c_str());
    }
  }

 private:
  quenmar::testing::TempDir dir_;
};

}  // namespace quenmar::lib::probes
