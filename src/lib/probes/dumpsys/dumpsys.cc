#include "lib/probes/dumpsys/dumpsys.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>

#include "base/files.h"
#include "lib/common/add_number.h"
#include "lib/probes/dumpsys/file_names.h"
#include "lib/probes/dumpsys/script.h"
#include "log/log.h"
#include "runtime/process.h"
#include "util/paths.h"

namespace quenmar::lib::probes::dumpsys {
namespace {

constexpr auto kStartWait = std::chrono::milliseconds(500);
// How long Shutdown waits for the interrupted scripts to end.
constexpr auto kReapLimit = std::chrono::seconds(2);
// After the scripts ended, a copy they started may still be finishing: it
// is given this long before the files are removed.
constexpr auto kSettle = std::chrono::milliseconds(100);

void Remove(const std::string& path) {
  if (base::Status removed = base::RemoveFile(path); !removed) {
    log::Logf("Error while removing dumpsys output file:  {}", removed.error().message());
  }
}

}  // namespace

DumpsysProbe::DumpsysProbe(std::vector<std::string> packages) : Packages(std::move(packages)) {
  for (const std::string& package : Packages) {
    output_files_.push_back(util::PrefixPath(PackageFileName(kOutputPrefix, package)));
    temporary_files_.push_back(util::PrefixPath(PackageFileName(kTemporaryPrefix, package)));
  }
}

base::Status DumpsysProbe::Init(common::ProbeCollector& collector) {
  for (std::string_view metric : kMetrics) {
    if (base::Status added = collector.AddMetric(metric); !added) return added;
  }
  const std::string path = util::PrefixPath(kScriptName);
  // Written beside the script and renamed into place: a link or a file
  // planted at "dumpsys.sh" is replaced, never written through, and no
  // shell ever reads a half-written script.
  auto file = base::ReplacementFile::Create(path, 0600);
  if (!file) {
    log::Logf("Could not create script file");
    return std::unexpected(file.error());
  }
  if (base::Status written = base::WriteAll(file->fd(), DumpsysScript(util::WorkDir()), path); !written) {
    log::Logf("Could not write script file");
    return written;
  }
  // Not world-writable: the agent runs what this file says.
  if (::fchmod(file->fd(), 0755) != 0) {
    const int error_number = errno;
    log::Logf("Could not change script file execution mode");
    return std::unexpected(base::PathError("chmod", path, error_number));
  }
  if (base::Status committed = file->Commit(); !committed) {
    log::Logf("Could not create script file");
    return committed;
  }
  std::thread starter([this, path] { startScripts(path); });
  std::this_thread::sleep_for(kStartWait);
  // The starter appends to this probe: it must be done before Init returns,
  // also when starting took longer than the wait.
  starter.join();
  return base::Ok();
}

void DumpsysProbe::startScripts(const std::string& script) {
  for (const std::string& package : Packages) {
    runtime::ChildProcess child;
    child.program = "sh";
    child.args = {script, package};
    child.close_other_fds = true;
    auto pid = runtime::StartProcess(child);
    if (!pid) {
      log::Logf("Error while running script {} {}", script, pid.error().message());
      continue;
    }
    std::lock_guard lock(mutex_);
    DumpsysScriptCmds.push_back(*pid);
  }
}

base::Result<MeminfoValues> DumpsysProbe::getViewsMetrics(std::string_view packageName) {
  std::size_t index = 0;
  while (index < Packages.size() && Packages[index] != packageName) ++index;
  std::string other;
  if (index == Packages.size()) other = util::PrefixPath(PackageFileName(kOutputPrefix, packageName));
  const std::string& path = index < Packages.size() ? output_files_[index] : other;
  if (base::Status read = base::ReadFileInto(path, content_); !read) {
    log::Logf("Error while reading dumpsys file for package {}: {}\n", packageName, read.error().message());
    return std::unexpected(read.error());
  }
  return ParseMeminfo(content_);
}

base::Status DumpsysProbe::Collect(common::ProbeCollector& collector) {
  for (const std::string& package : Packages) {
    auto found = getViewsMetrics(package);
    for (std::size_t i = 0; i < kMetrics.size(); ++i) {
      if (!found) {
        (void)collector.Add(kMetrics[i], "0");
      } else if (const auto& value = found->values[i]) {
        common::AddNumber(collector, kMetrics[i], *value);
      }
    }
  }
  return base::Ok();
}

base::Status DumpsysProbe::Shutdown(common::ProbeCollector&) {
  std::lock_guard lock(mutex_);
  // Each script leads a process group of its own, with everything it
  // started: the request goes to all of them.
  const std::vector<pid_t> groups = DumpsysScriptCmds;
  for (pid_t pid : groups) {
    if (::kill(-pid, SIGINT) != 0) {
      return base::Failf("failed to stop dumpsys process with SIGINT signal: {}", base::ErrnoText(errno));
    }
  }

  // Reap the scripts as they end, so that long runs leave no zombies. Ids
  // of scripts not yet reaped stay in the list: they cannot be recycled.
  const auto reap = [this](std::chrono::steady_clock::time_point deadline) {
    while (!DumpsysScriptCmds.empty()) {
      std::erase_if(DumpsysScriptCmds, [](pid_t pid) {
        const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        return result == pid || (result < 0 && errno == ECHILD);
      });
      if (DumpsysScriptCmds.empty() || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  reap(std::chrono::steady_clock::now() + kReapLimit);
  if (!groups.empty()) std::this_thread::sleep_for(kSettle);
  // What ignored the request (a dumpsys stuck with signals ignored) is made
  // to end. A group's id is never given to a new process while any member
  // is left, so this reaches no stranger.
  for (pid_t pid : groups) {
    if (::kill(-pid, SIGKILL) == 0) log::Debugf("dumpsys script group {} killed", pid);
  }
  reap(std::chrono::steady_clock::now() + kReapLimit);

  for (const std::string& path : output_files_) Remove(path);
  for (const std::string& path : temporary_files_) Remove(path);
  return base::Ok();
}

std::vector<pid_t> DumpsysProbe::ScriptProcessesForTesting() const {
  std::lock_guard lock(mutex_);
  return DumpsysScriptCmds;
}

}  // namespace quenmar::lib::probes::dumpsys
