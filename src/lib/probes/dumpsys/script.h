#pragma once

// The shell script that runs "dumpsys meminfo <package>" in a loop and
// leaves the latest output in "probe-dumpsys-<package>.txt" of the work
// directory.

#include <string>
#include <string_view>

namespace quenmar::lib::probes::dumpsys {

// The script for a work directory ending in a slash. Its first argument is
// the package, its optional second one the pass count (18000 by default).
// Each package's script writes dumpsys's output to a temporary file of its
// own, "out-<package>.txt", before copying it.
std::string DumpsysScript(std::string_view work_dir);

}  // namespace quenmar::lib::probes::dumpsys
