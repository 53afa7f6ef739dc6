#include "lib/procfs/descriptor_budget.h"

#include <sys/resource.h>

namespace quenmar::lib::procfs {
namespace {

// What "no limit" counts as: the kernel's default ceiling (fs.nr_open).
constexpr std::size_t kUnlimited = 1 << 20;

std::size_t SoftLimit(const rlimit& limit) {
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kUnlimited) return kUnlimited;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is refused above fs.nr_open: the old soft
    // limit stays then.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return SoftLimit(limit);
}

std::size_t KeptDescriptorBudget(std::size_t open_files_limit) { return open_files_limit / 2; }

std::size_t KeptDescriptorBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return KeptDescriptorBudget(SoftLimit(limit));
}

}  // namespace quenmar::lib::procfs
