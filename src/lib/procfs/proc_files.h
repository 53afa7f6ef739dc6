#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "lib/procfs/kept_file.h"

namespace quenmar::lib::procfs {

// A file of a process that a probe reads.
enum class ProcessFile { kStat, kStatm };

// The one owner of the files kept open from tick to tick: the command line
// of every listed process, the "stat" and "statm" of the processes that
// matched, and the system-wide files ("stat", "meminfo"). Discovery fills
// the table of processes at each listing; the probes ask it for their
// files.
//
// A process's files are kept only while its command line is, and all of
// them go when that one fails or reads empty after it had a text: the
// process ended, and its id may be another process's already. A process
// missing from a complete listing is dropped with its files.
//
// At most `budget` descriptors are kept for processes' files. Past it, a
// command line is read the old way (open, read, close) and the probes are
// told that no kept file is there, so that they read theirs the old way
// too: the same text, at the old price.
//
// Reads answer with one read(2) each, the way the kernel hands over a /proc
// file; what they return stays valid until the next read of the same kind.
// Not for use from two threads at once.
class ProcFiles {
 public:
  // Keeps no file of any process.
  ProcFiles() = default;
  // `root`: the process directory that discovery lists.
  ProcFiles(std::string root, std::size_t budget);

  ProcFiles(ProcFiles&&) noexcept = default;
  ProcFiles& operator=(ProcFiles&&) noexcept = default;
  ProcFiles(const ProcFiles&) = delete;
  ProcFiles& operator=(const ProcFiles&) = delete;

  const std::string& root() const { return root_; }
  std::size_t budget() const { return budget_; }
  // Descriptors kept now for processes' files.
  std::size_t KeptDescriptors() const { return kept_; }
  // Descriptors kept now for the files of the process `pid`.
  std::size_t KeptFilesOf(std::int32_t pid) const;

  // Closes every kept file.
  void Clear();

  // Starts a tick: a system file is read again at its next request, and
  // then once for the whole tick.
  void NewTick() { ++tick_; }

  // Discovery. A listing starts a tick; between its start and its end,
  // each listed process's command line is read once with
  // ReadCommandLine, followed by MarkMatched when it matched.
  void StartListing();
  // The first bytes of the command line of the process listed as
  // `cmdline_path` ("<entry>/cmdline") below the directory `dirfd`, with
  // process id `pid` (-1 for an entry whose name is no process id: read
  // the old way, never kept). Returns the count read, or -1 when the file
  // cannot be opened or read.
  ssize_t ReadCommandLine(int dirfd, const char* cmdline_path, std::int32_t pid, std::span<char> buffer);
  // The process of the latest ReadCommandLine matched: its "stat" and
  // "statm" may be kept until a listing finds it no longer matching.
  void MarkMatched();
  // Ends the listing. When `complete`, the processes it did not list are
  // dropped with their files, and the files of those that no longer
  // matched closed; a listing cut short drops nothing.
  void EndListing(bool complete);

  // The text of "<root>/<pid>/stat" or "statm" through its kept
  // descriptor, when `root` is the listed directory, the latest listing
  // found the process matching and its file is or can be kept; otherwise
  // (also when the kept file fails or reads empty, which closes it) none,
  // and the caller reads the file the old way.
  std::optional<std::string_view> ReadProcessFile(std::string_view root, std::int32_t pid, ProcessFile file);

  // The whole text of the system file `path`, kept open from the first
  // request on and read at most once per tick: requests in one tick share
  // that read. None when the file cannot be opened or read, reads empty,
  // is larger than 1 MiB or is not on the kernel's /proc file system (an
  // ordinary file does not make its text anew at each read): the caller
  // reads it the old way then.
  std::optional<std::string_view> ReadSystemFile(const std::string& path);

 private:
  struct Process {
    std::int32_t pid = 0;
    // Its command line has read non-empty since it was opened: a later
    // empty read means the process ended.
    bool had_text = false;
    std::uint64_t listed_tick = 0;
    std::uint64_t matched_tick = 0;
    KeptFile cmdline;
    KeptFile stat;
    KeptFile statm;
  };
  struct SystemFile {
    std::string path;
    KeptFile file;
    std::vector<char> text;
    std::size_t size = 0;
    std::uint64_t read_tick = 0;
    // Not a file of the kernel's /proc: never kept.
    bool refused = false;
  };

  Process* Find(std::int32_t pid);
  const Process* Find(std::int32_t pid) const;
  // Closes a kept file and gives its descriptor back to the budget.
  void Close(KeptFile& file);
  void CloseAll(Process& process);
  // Reads a whole file into `buffer`, growing it up to 1 MiB: the size,
  // or none when the read fails, is empty or the file is larger.
  static std::optional<std::size_t> ReadWhole(const KeptFile& file, std::vector<char>& buffer);

  std::string root_;
  std::size_t budget_ = 0;
  std::size_t kept_ = 0;
  std::uint64_t tick_ = 0;
  // Sorted by pid between listings.
  std::vector<Process> processes_;
  // Processes new in the listing under way.
  std::vector<Process> added_;
  std::vector<Process> merged_;
  // The process of the latest ReadCommandLine, or none.
  Process* current_ = nullptr;
  std::vector<char> process_text_;
  std::string path_;
  std::vector<SystemFile> system_files_;
};

}  // namespace quenmar::lib::procfs
