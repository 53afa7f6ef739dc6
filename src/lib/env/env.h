#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/procfs/proc_files.h"

namespace quenmar::lib::env {

// The monitored packages and the processes found for them. A copy is an
// independent value: refreshing one Env leaves its copies as they were.
class Env final : public common::ProbeEnv {
 public:
  Env() = default;
  // `procRoot` is the process directory to list; tests point it elsewhere.
  // At most `kept_descriptors` descriptors are kept open for the files of
  // its processes (see procfs::ProcFiles); by default a share of the
  // limit on open files in force now.
  explicit Env(std::vector<std::string> packages, std::string procRoot = "/proc",
               std::optional<std::size_t> kept_descriptors = std::nullopt);

  // A copy starts with no kept files of its own.
  Env(const Env& other);
  Env& operator=(const Env& other);
  Env(Env&&) noexcept = default;
  Env& operator=(Env&&) noexcept = default;

  std::span<const std::string> Packages() const override { return packages_; }
  std::span<const std::int32_t> ProcessPIDs() const override { return processPIDs_; }

  // Rebuilds the process list from a fresh listing of the process directory:
  // every process whose command line begins with the bytes of one of the
  // packages, once, in listing order. Every command line is read anew, most
  // through descriptors kept from the previous listing. A failure to open
  // or list the directory leaves the previous list; an entry whose name is
  // not a number fails with the list found so far.
  base::Status Refresh();

  // The kept files of the listed processes and of the system, for the
  // probes.
  procfs::ProcFiles& Files() { return files_; }

 private:
  std::vector<std::string> packages_;
  std::vector<std::int32_t> processPIDs_;
  std::string proc_root_ = "/proc";
  // Bytes of a command line that decide a match: the longest package name,
  // and at least one so that an unreadable file is told from an empty one.
  std::size_t match_bytes_ = 1;

  // Buffers reused from one Refresh to the next; never shared by copies.
  std::unique_ptr<char[]> listing_;
  std::unique_ptr<char[]> cmdline_;
  std::vector<std::int32_t> found_;
  procfs::ProcFiles files_;
};

// An Env for the packages, with an empty process list.
Env New(std::vector<std::string> packages);

}  // namespace quenmar::lib::env
