#pragma once

// The names of the dumpsys probe's files in the work directory, which the
// cleaning of a run removes too.

#include <string>
#include <string_view>

namespace quenmar::lib::probes::dumpsys {

// The script that each package's loop runs.
inline constexpr std::string_view kScriptName = "dumpsys.sh";
// "probe-dumpsys-<package>.txt": a package's latest dumpsys output.
inline constexpr std::string_view kOutputPrefix = "probe-dumpsys-";
// "out-<package>.txt": the file that dumpsys writes before it is copied to
// the package's output file.
inline constexpr std::string_view kTemporaryPrefix = "out-";
inline constexpr std::string_view kFileSuffix = ".txt";

// "<prefix><package>.txt".
inline std::string PackageFileName(std::string_view prefix, std::string_view package) {
  std::string name;
  name.reserve(prefix.size() + package.size() + kFileSuffix.size());
  name.append(prefix).append(package).append(kFileSuffix);
  return name;
}

}  // namespace quenmar::lib::probes::dumpsys
