#include "lib/clean.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/numbers.h"
#include "lib/probes/dumpsys/file_names.h"
#include "lib/status_files.h"
#include "log/log.h"
#include "runtime/run.h"
#include "util/paths.h"

namespace quenmar::lib {
namespace {

// Names in the work directory left by the dumpsys probe: its per-package
// output files and the temporaries its scripts copy them from.
constexpr std::string_view kLeftoverPatterns[][2] = {
    {probes::dumpsys::kOutputPrefix, probes::dumpsys::kFileSuffix},
    {probes::dumpsys::kTemporaryPrefix, probes::dumpsys::kFileSuffix},
};

constexpr std::string_view kCleanedFiles[] = {
    "probe.log", "probe.err", "probe.results", "probe-dumpsys.results", "testsStatus.json", "tests.timeline",
};

constexpr std::string_view kResultFiles[] = {
    "probe.results",
    "probe-dumpsys.results",
    "testsStatus.json",
    "tests.timeline",
};

// "<prefix>*<suffix>", the star standing for any run of characters (names
// read from a directory hold no slash).
bool Matches(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// The work directory's entries that match one of the leftover patterns,
// sorted. A directory that cannot be listed has none.
std::vector<std::string> LeftoverFiles() {
  std::vector<std::string> names;
  auto dir = base::OpenDirectory(util::WorkDir());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir->get())) {
    const std::string_view name = entry->d_name;
    for (const auto& [prefix, suffix] : kLeftoverPatterns) {
      if (Matches(name, prefix, suffix)) {
        names.emplace_back(name);
        break;
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void EmptyFiles(std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    const std::string path = util::PrefixPath(name);
    log::Logf("Cleaning {}", path);
    auto file = base::OpenCreateOrEmpty(path);
    if (!file) log::Logf("{}", file.error().message());
  }
}

// Runs `program` (found on the search path) and returns its standard
// output; standard error goes to the null device. Fails with the start
// failure or the end state ("exit status 1").
base::Result<std::string> OutputOf(std::string program, std::vector<std::string> args) {
  std::string output;
  const base::Status ran =
      runtime::RunProcess({.program = std::move(program), .args = std::move(args)}, {.output = &output});
  QUENMAR_RETURN_IF_ERROR(ran);
  return output;
}

// Runs a program for its effect only; fails as OutputOf does.
base::Status Run(std::string program, std::vector<std::string> args) {
  return runtime::RunProcess({.program = std::move(program), .args = std::move(args)});
}

// Whitespace-separated fields, as the listing's columns.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r\v\f", at);
    if (at == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r\v\f", at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Whether process `pid` runs the dumpsys script: its command line's second
// word is the script's full path ("sh <script> <package>").
bool RunsDumpsysScript(std::string_view pid_text, const std::string& script) {
  std::uint64_t pid = 0;
  if (!base::ParseDecimalUnsigned(pid_text, pid) || pid == 0) return false;
  auto cmdline = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmdline) return false;
  const std::size_t first_end = cmdline->find('\0');
  if (first_end == std::string::npos) return false;
  const std::size_t second_end = cmdline->find('\0', first_end + 1);
  if (second_end == std::string::npos) return false;
  return std::string_view(*cmdline).substr(first_end + 1, second_end - first_end - 1) == script;
}

enum class Listing { kNew, kOld };

base::Status KillListedScripts(Listing listing) {
  const std::string script = util::PrefixPath(probes::dumpsys::kScriptName);
  const std::string pipeline = listing == Listing::kNew
                                   ? fmt::format("top -b -n 1 | grep {}", probes::dumpsys::kScriptName)
                                   : std::string("top -n 1 | grep sh");
  auto output = OutputOf("sh", {"-c", pipeline});
  if (!output) {
    return base::Failf("Failed to clean dumpsys processes. Can't run top command. Reason: {}",
                       output.error().message());
  }
  std::string_view rest = *output;
  // Every complete line; the text after the last line feed is dropped.
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view line = rest.substr(0, end);
    const auto fields = Fields(line);
    bool dumpsys = false;
    if (listing == Listing::kNew) {
      dumpsys = fields.size() > 12 && fields[12] == script;
    } else {
      dumpsys = fields.size() > 9 && fields[9] == "sh" && RunsDumpsysScript(fields[0], script);
    }
    if (!dumpsys) continue;
    log::Logf("Dumpsys process detected: {}", line);
    log::Logf("Killing pid : {}", fields[0]);
    if (base::Status killed = Run("kill", {std::string(fields[0])}); !killed) {
      log::Logf("Failed to clean dumpsys processes. Can't kill pid. Reason: {}", killed.error().message());
    }
  }
  return base::Ok();
}

// "top -b -n 1 | grep dumpsys.sh": a line names a script when its 13th
// field (the process's second word) is the script's full path.
base::Status cleanDumpsysProcessesForNewAndroidVersion() { return KillListedScripts(Listing::kNew); }

// "top -n 1 | grep sh": a line whose 10th field (the process name) is
// "sh" names a script only when the process's command line shows that it
// runs the script (second word the script's full path); other shells are
// left alone.
base::Status cleanDumpsysProcessesForOldAndroidVersion() { return KillListedScripts(Listing::kOld); }

// Finds the dumpsys scripts still running in a snapshot of the process list
// and stops each with "kill". The API level ("getprop
// ro.build.version.sdk") chooses the listing: 22 and below the old one,
// from 23 on the new one. Fails when the level or the listing cannot be
// had; a failed kill is only logged.
base::Status cleanDumpsysProcesses() {
  log::Logf("Running top command to search for remaining dumpsys processes");
  auto output = OutputOf("getprop", {"ro.build.version.sdk"});
  if (!output) {
    return base::Failf("Failed to clean dumpsys processes. Can't get android version. Reason: {}",
                       output.error().message());
  }
  std::string_view text = *output;
  while (text.ends_with('\n')) text.remove_suffix(1);
  auto version = base::Atoi(text);
  if (!version) {
    return base::Failf(
        "Failed to clean dumpsys processes. Can't convert android version from string to int. Reason: {}",
        version.error().message());
  }
  log::Logf("androidVersion: {}", *version);
  if (*version <= 22) return cleanDumpsysProcessesForOldAndroidVersion();
  return cleanDumpsysProcessesForNewAndroidVersion();
}

}  // namespace

base::Status Clean() {
  for (const std::string& name : LeftoverFiles()) {
    const std::string path = util::PrefixPath(name);
    if (base::Status removed = base::RemoveFile(path); !removed) {
      log::Logf("Error while removing file {}: {}", path, removed.error().message());
    }
  }
  EmptyFiles(kCleanedFiles);
  if (base::Status cleaned = cleanDumpsysProcesses(); !cleaned) log::Logf("{}", cleaned.error().message());
  return WriteTestStatus(kTestStatusClean);
}

base::Status CleanResults() {
  EmptyFiles(kResultFiles);
  return base::Ok();
}

}  // namespace quenmar::lib
