/*
 * Finds the processes whose command line begins with a configured package name, by listing the
 * process root. Refresh gathers ids in found_ and swaps them into processPIDs_ at the end, so a
 * failed open or directory read leaves the previous list in place. Each listing is bracketed by
 * StartListing and EndListing on files_, which does the command line reads.
 */
#include "lib/env/env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/eintr.h"
#include "base/error.h"
#include "base/files.h"
#include "base/numbers.h"
#include "lib/procfs/descriptor_budget.h"

namespace quenmar::lib::env {
namespace {

constexpr std::size_t kListingSize = 32 * 1024;

// The layout getdents64 fills in.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// The process id an entry name stands for, or -1 when it is none.
std::int32_t ProcessID(std::string_view name) {
  std::int64_t pid;
  // The upper bound keeps the cast from changing the value: "2147483648" gives -1, not a negative
  // id.
  if (!base::ParseDecimal(name, pid) || pid <= 0 || pid > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(pid);
}

}  // namespace

// files_ is built from the member proc_root_, since procRoot has been moved from by then;
// proc_root_ must therefore be declared before files_.
Env::Env(std::vector<std::string> packages, std::string procRoot, std::optional<std::size_t> kept_descriptors)
    : packages_(std::move(packages)),
      proc_root_(std::move(procRoot)),
      files_(proc_root_, kept_descriptors ? *kept_descriptors : procfs::KeptDescriptorBudget()) {
  // The longest name bounds the bytes needed: for "com.a" and "com.abcd", 8 bytes settle both
  // prefix tests.
  for (const auto& package : packages_) match_bytes_ = std::max(match_bytes_, package.size());
}

// The copy gets its own ProcFiles with the same root and budget, and no buffers; its first Refresh
// allocates them.
Env::Env(const Env& other)
    : packages_(other.packages_),
      processPIDs_(other.processPIDs_),
      proc_root_(other.proc_root_),
      match_bytes_(other.match_bytes_),
      files_(other.files_.root(), other.files_.budget()) {}

Env& Env::operator=(const Env& other) {
  if (this != &other) {
    packages_ = other.packages_;
    processPIDs_ = other.processPIDs_;
    proc_root_ = other.proc_root_;
    match_bytes_ = other.match_bytes_;
    cmdline_.reset();  // sized for the old packages
    files_ = procfs::ProcFiles(other.files_.root(), other.files_.budget());
  }
  return *this;
}

base::Status Env::Refresh() {
  auto opened = base::Open(proc_root_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  QUENMAR_RETURN_IF_ERROR(opened);
  const base::FileDescriptor dir = std::move(*opened);

  if (!listing_) listing_ = std::make_unique<char[]>(kListingSize);
  if (!cmdline_) cmdline_ = std::make_unique<char[]>(match_bytes_);
  found_.clear();

  files_.StartListing();
  bool complete = false;
  struct EndListing {
    procfs::ProcFiles& files;
    const bool& complete;
    // Runs on every way out of Refresh, and reads the flag through a reference, so an early return
    // reports an incomplete listing.
    ~EndListing() { files.EndListing(complete); }
  } end_listing{files_, complete};

  // "<name>/cmdline"; directory entry names are at most 255 bytes.
  char path[256 + sizeof "/cmdline"];
  for (;;) {
    const long listed =
        base::RetryOnEintr([&] { return ::syscall(SYS_getdents64, dir.get(), listing_.get(), kListingSize); });
    if (listed < 0) return std::unexpected(base::PathError("readdirent", proc_root_, errno));
    if (listed == 0) {
      complete = true;
      break;
    }
    for (long offset = 0; offset < listed;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(listing_.get() + offset);
      // Records vary in length, so the step comes from the record itself, and is taken before any
      // continue can skip it.
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '1' || name[0] > '9') continue;

      const std::size_t nameLength = std::strlen(name);
      std::memcpy(path, name, nameLength);
      // The size includes the terminating zero. A 255-byte name needs 264 bytes, and path has 265.
      std::memcpy(path + nameLength, "/cmdline", sizeof "/cmdline");
      const std::int32_t id = ProcessID(std::string_view(name, nameLength));
      const ssize_t got = files_.ReadCommandLine(dir.get(), path, id, std::span(cmdline_.get(), match_bytes_));
      // A process may exit between the listing and this read, so a failure drops one entry, not
      // the whole refresh.
      if (got < 0) continue;

      const std::string_view cmdline(cmdline_.get(), static_cast<std::size_t>(got));
      // A prefix is enough: "com.a" matches "com.a:remote", and also "com.abc".
      const bool matches = std::any_of(packages_.begin(), packages_.end(),
                                       [&](const std::string& package) { return cmdline.starts_with(package); });
      if (!matches) continue;
      files_.MarkMatched();

      std::int32_t pid = id;
      if (pid < 0) {
        auto parsed = base::ParseInt(std::string_view(name, nameLength), 10, 32);
        if (!parsed) {
          // Here the ids found before the bad name do replace the old list, although an error is
          // returned.
          processPIDs_.swap(found_);
          return std::unexpected(parsed.error());
        }
        pid = static_cast<std::int32_t>(*parsed);
      }
      found_.push_back(pid);
    }
  }
  processPIDs_.swap(found_);
  return base::Ok();
}

Env New(std::vector<std::string> packages) { return Env(std::move(packages)); }

}  // namespace quenmar::lib::env
