#pragma once

// The Linux user id of each monitored package, as the package manager
// prints it, so that the network probe can pick the packages' rows out of
// the kernel's traffic statistics.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenmar::lib::helpers {

// Runs "dumpsys package <package>" for each package, in order, and returns
// one user id (decimal text) per package. Fails at the first package with:
//   the command's own failure, unchanged;
//   "Could not find package <p>. It doesn't seem to be installed" (no output);
//   "Missing userId for package <p>. Check its installation is correct".
base::Result<std::vector<std::string>> FindPackageIDs(std::span<const std::string> packages);

// The digits after the first "userId=" or "appId=" (the name since Android
// 14) in one "dumpsys package" output, or "No matching content for userId".
base::Result<std::string> grepPackageID(std::string_view dumpsysPackageOutput);

}  // namespace quenmar::lib::helpers
