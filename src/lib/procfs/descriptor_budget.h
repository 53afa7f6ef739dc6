#pragma once

#include <cstddef>

namespace quenmar::lib::procfs {

// Raises this process's soft limit on open files to its hard limit, so that
// the kept files of a phone's 600 to 1 000 processes fit. Returns the soft
// limit in force afterwards (the old one when it could not be raised).
std::size_t RaiseOpenFilesLimit();

// The most descriptors that the kept files of processes may take under a
// soft limit of `open_files_limit`: half of it. The other half stays for
// everything else the agent has open at once: its results, log and status
// files, the pipes of each child it runs (the dumpsys scripts, am, svc,
// getprop), the runtime's event and timer descriptors and the listing of
// /proc: a few dozen together. The margin is wide on purpose: a file that
// cannot be kept is only read the slower way, while a run out of
// descriptors fails.
std::size_t KeptDescriptorBudget(std::size_t open_files_limit);

// KeptDescriptorBudget of the soft limit in force now.
std::size_t KeptDescriptorBudget();

}  // namespace quenmar::lib::procfs
