#include "lib/helpers/package_ids.h"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

#include "util/exec.h"

namespace quenmar::lib::helpers {
namespace {

const RE2& dumpsysPackageUserID() {
  // Latin-1: the output is matched byte for byte, whatever its encoding.
  static const RE2* const re = [] {
    // Android 14 renamed the package dump's "userId=" field to "appId=".
    auto* compiled = new RE2("(?:userId|appId)=([0-9]+)", RE2::Options(RE2::Latin1));
    if (!compiled->ok()) {
      std::fprintf(stderr, "%s\n", compiled->error().c_str());
      std::exit(1);
    }
    return compiled;
  }();
  return *re;
}

// Compiled when the program starts, not at the first lookup.
[[maybe_unused]] const RE2& compiled_at_start = dumpsysPackageUserID();

}  // namespace

base::Result<std::string> grepPackageID(std::string_view dumpsysPackageOutput) {
  re2::StringPiece id;
  if (!RE2::PartialMatch(re2::StringPiece(dumpsysPackageOutput.data(), dumpsysPackageOutput.size()),
                         dumpsysPackageUserID(), &id)) {
    return base::Fail("No matching content for userId");
  }
  return std::string(id.data(), id.size());
}

base::Result<std::vector<std::string>> FindPackageIDs(std::span<const std::string> packages) {
  std::vector<std::string> ids;
  ids.reserve(packages.size());
  for (const std::string& package : packages) {
    util::CommandOutput result = util::SimpleExec("dumpsys", {"package", package});
    QUENMAR_RETURN_IF_ERROR(result.status);
    if (result.output.empty()) {
      return base::Failf("Could not find package {}. It doesn't seem to be installed", package);
    }
    auto id = grepPackageID(result.output);
    if (!id) return base::Failf("Missing userId for package {}. Check its installation is correct", package);
    ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace quenmar::lib::helpers
