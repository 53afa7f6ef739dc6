#include "lib/procfs/proc_files.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <fmt/format.h>

namespace quenmar::lib::procfs {
namespace {

constexpr std::size_t kInitialSize = 4096;
// The statistics files read here are a few KiB; a larger one is not what
// it claims to be (HOST_PROC may point anywhere) and is left to the old
// way, which refuses it.
constexpr std::size_t kMaxSize = 1 << 20;

// Only the kernel's files make their text anew at each read from the
// start: a kept descriptor of an ordinary file (HOST_PROC may name a copy)
// would go on reading a file that was replaced or removed.
bool IsProcFile(const KeptFile& file) {
  struct statfs status;
  return ::fstatfs(file.fd(), &status) == 0 && status.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

ProcFiles::ProcFiles(std::string root, std::size_t budget) : root_(std::move(root)), budget_(budget) {}

void ProcFiles::Clear() {
  processes_.clear();
  added_.clear();
  system_files_.clear();
  current_ = nullptr;
  kept_ = 0;
}

void ProcFiles::StartListing() {
  NewTick();
  added_.clear();
  current_ = nullptr;
}

const ProcFiles::Process* ProcFiles::Find(std::int32_t pid) const {
  const auto found = std::lower_bound(processes_.begin(), processes_.end(), pid,
                                      [](const Process& p, std::int32_t id) { return p.pid < id; });
  return found != processes_.end() && found->pid == pid ? &*found : nullptr;
}

ProcFiles::Process* ProcFiles::Find(std::int32_t pid) { return const_cast<Process*>(std::as_const(*this).Find(pid)); }

std::size_t ProcFiles::KeptFilesOf(std::int32_t pid) const {
  const Process* process = Find(pid);
  if (process == nullptr) return 0;
  return (process->cmdline ? 1 : 0) + (process->stat ? 1 : 0) + (process->statm ? 1 : 0);
}

void ProcFiles::Close(KeptFile& file) {
  if (!file) return;
  file.Close();
  --kept_;
}

void ProcFiles::CloseAll(Process& process) {
  Close(process.cmdline);
  Close(process.stat);
  Close(process.statm);
  process.had_text = false;
}

ssize_t ProcFiles::ReadCommandLine(int dirfd, const char* cmdline_path, std::int32_t pid, std::span<char> buffer) {
  current_ = nullptr;
  if (pid < 0 || budget_ == 0) {
    const KeptFile file = KeptFile::Open(dirfd, cmdline_path);
    return file ? file.Read(buffer) : -1;
  }

  Process* process = Find(pid);
  if (process == nullptr) process = &added_.emplace_back(Process{.pid = pid});
  process->listed_tick = tick_;
  current_ = process;

  if (process->cmdline) {
    const ssize_t got = process->cmdline.Read(buffer);
    if (got > 0 || (got == 0 && !process->had_text)) {
      process->had_text = process->had_text || got > 0;
      return got;
    }
    // Failed (ESRCH: ended and reaped) or emptied (ended): the files are
    // the ended process's, and the id may be a new process's by now.
    CloseAll(*process);
  }

  KeptFile file = KeptFile::Open(dirfd, cmdline_path);
  if (!file) return -1;
  const ssize_t got = file.Read(buffer);
  if (got >= 0 && kept_ < budget_) {
    process->cmdline = std::move(file);
    process->had_text = got > 0;
    ++kept_;
  }
  return got;
}

void ProcFiles::MarkMatched() {
  if (current_ != nullptr) current_->matched_tick = tick_;
}

void ProcFiles::EndListing(bool complete) {
  current_ = nullptr;
  if (complete) {
    std::erase_if(processes_, [this](Process& process) {
      if (process.listed_tick != tick_) {
        CloseAll(process);
        return true;
      }
      if (process.matched_tick != tick_) {
        Close(process.stat);
        Close(process.statm);
      }
      return false;
    });
  }
  if (added_.empty()) return;
  const auto by_pid = [](const Process& a, const Process& b) { return a.pid < b.pid; };
  // The kernel lists processes by increasing id; other directories may not.
  if (!std::is_sorted(added_.begin(), added_.end(), by_pid)) std::sort(added_.begin(), added_.end(), by_pid);
  // Merged into a vector kept for it, so that its room is reused.
  merged_.clear();
  merged_.reserve(processes_.size() + added_.size());
  std::merge(std::make_move_iterator(processes_.begin()), std::make_move_iterator(processes_.end()),
             std::make_move_iterator(added_.begin()), std::make_move_iterator(added_.end()),
             std::back_inserter(merged_), by_pid);
  processes_.swap(merged_);
  merged_.clear();
  added_.clear();
}

std::optional<std::size_t> ProcFiles::ReadWhole(const KeptFile& file, std::vector<char>& buffer) {
  if (buffer.empty()) buffer.resize(kInitialSize);
  for (;;) {
    const ssize_t got = file.Read(buffer);
    if (got <= 0) return std::nullopt;
    if (static_cast<std::size_t>(got) < buffer.size()) return static_cast<std::size_t>(got);
    // Full: the file may go on. Read it again from the start with more room.
    if (buffer.size() >= kMaxSize) return std::nullopt;
    buffer.resize(std::min(buffer.size() * 2, kMaxSize));
  }
}

std::optional<std::string_view> ProcFiles::ReadProcessFile(std::string_view root, std::int32_t pid, ProcessFile which) {
  if (root != root_ || budget_ == 0) return std::nullopt;
  Process* process = Find(pid);
  if (process == nullptr || process->matched_tick != tick_ || !process->cmdline) return std::nullopt;

  KeptFile& file = which == ProcessFile::kStat ? process->stat : process->statm;
  if (!file) {
    if (kept_ >= budget_) return std::nullopt;
    path_.clear();
    fmt::format_to(std::back_inserter(path_), "{}/{}/{}", root_, pid, which == ProcessFile::kStat ? "stat" : "statm");
    file = KeptFile::Open(AT_FDCWD, path_.c_str());
    if (!file) return std::nullopt;
    ++kept_;
  }
  const auto size = ReadWhole(file, process_text_);
  if (!size) {
    Close(file);
    return std::nullopt;
  }
  return std::string_view(process_text_.data(), *size);
}

std::optional<std::string_view> ProcFiles::ReadSystemFile(const std::string& path) {
  auto found = std::find_if(system_files_.begin(), system_files_.end(),
                            [&](const SystemFile& file) { return file.path == path; });
  if (found == system_files_.end()) {
    system_files_.push_back(SystemFile{.path = path});
    found = std::prev(system_files_.end());
  }
  SystemFile& system = *found;
  if (system.refused) return std::nullopt;
  if (system.file && system.read_tick == tick_) return std::string_view(system.text.data(), system.size);

  if (!system.file) {
    system.file = KeptFile::Open(AT_FDCWD, path.c_str());
    if (!system.file) return std::nullopt;
    if (!IsProcFile(system.file)) {
      system.file.Close();
      system.refused = true;
      return std::nullopt;
    }
  }
  const auto size = ReadWhole(system.file, system.text);
  if (!size) {
    system.file.Close();
    return std::nullopt;
  }
  system.size = *size;
  system.read_tick = tick_;
  return std::string_view(system.text.data(), system.size);
}

}  // namespace quenmar::lib::procfs
