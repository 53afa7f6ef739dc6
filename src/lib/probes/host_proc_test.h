#pragma once

// A fresh directory that stands for the process-information root given to
// a probe.

#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "testing/temp_dir.h"

namespace quenmar::lib::probes {

class HostProcDir {
 public:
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
