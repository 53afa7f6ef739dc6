#pragma once

// Where process information is read. The assembly of a collector decides it
// once, from the environment, and hands each root to what reads below it.

#include <cstdlib>
#include <string>

namespace quenmar::lib::common {

// The kernel's process-information directory.
inline constexpr char kProcRoot[] = "/proc";

struct ProcRoots {
  // Process discovery and the per-process CPU counters: always the kernel's.
  std::string processes = kProcRoot;
  // The platform probes and the process memory probe: the environment
  // variable HOST_PROC when it is set and not empty, else the kernel's.
  std::string host = kProcRoot;

  // The roots for this process's environment, read now.
  static ProcRoots FromEnvironment() {
    ProcRoots roots;
    const char* hostProc = std::getenv("HOST_PROC");
    if (hostProc != nullptr && *hostProc != '\0') roots.host = hostProc;
    return roots;
  }
};

}  // namespace quenmar::lib::common
