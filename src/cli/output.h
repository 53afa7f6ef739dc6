#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace quenmar::cli {

// Where the parser writes a screen or a line; all of `text` in order.
using Writer = std::function<base::Status(std::string_view text)>;

// Unbuffered writers on the process's standard output and standard error,
// so that screens and console log lines keep their order.
Writer StandardOutput();
Writer StandardError();

}  // namespace quenmar::cli
