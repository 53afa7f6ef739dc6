#pragma once

#include <string>

#include "base/error.h"

namespace quenmar::monitoring {

// Removes `path` and, for a directory, everything below it, without
// following symbolic links. A missing path is no error. Goes on past a
// failure and returns the first one ("unlinkat <path>: <reason>", "open
// <path>: <reason>").
base::Status RemoveAll(const std::string& path);

}  // namespace quenmar::monitoring
