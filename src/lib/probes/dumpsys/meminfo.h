#pragma once

// The counters that "dumpsys meminfo <package>" prints in its Objects and
// SQL sections, read from one output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace quenmar::lib::probes::dumpsys {

// The probe's metrics, in the order of their columns.
inline constexpr std::array<std::string_view, 11> kMetrics = {
    "O_Activities",       "O_AppContexts",     "O_AssetManagers",        "O_Assets",
    "O_Death_Recipients", "O_OpenSSL_Sockets", "O_ViewRootImpl",         "O_Views",
    "SQL_MALLOC_SIZE",    "SQL_MEMORY_USED",   "SQL_PAGECACHE_OVERFLOW",
};

// The value of each metric of kMetrics found in one output (same order).
struct MeminfoValues {
  std::array<std::optional<std::int64_t>, kMetrics.size()> values;
};

// Tokenizes the output (see tokenizer.h) and takes, for each metric name,
// the token two places after it: the name, the colon, the number. "Death"
// and "OpenSSL" wait for the next "Recipients" or "Sockets". A later value
// replaces an earlier one, so with several process sections the last one
// stands. A value token that is not a whole decimal number fails the whole
// output: "could not parse metric <token>: <conversion error>".
base::Result<MeminfoValues> ParseMeminfo(std::string_view output);

}  // namespace quenmar::lib::probes::dumpsys
