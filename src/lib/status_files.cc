/*
 * Stores a run's status word and duration by replacing whole files, and records runs that fail
 * early.
 */
#include "lib/status_files.h"

#include "base/files.h"
#include "log/log.h"
#include "util/paths.h"

namespace quenmar::lib {

base::Status WriteTestStatus(std::string_view word) {
  return base::WriteFileReplace(util::PrefixPath("test.status"), word);
}

base::Status WriteTestDuration(base::Duration duration) {
  return base::WriteFileReplace(util::PrefixPath("test.duration"), base::FormatDuration(duration));
}

void WriteFailureBeforeRun(const base::Error& error) {
  log::LogError(util::PrefixPath("probe.err"), error.message());
  // Nothing is returned from here, so a failed write cannot displace the error the caller is
  // reporting.
  if (base::Status failed = WriteTestStatus(kTestStatusFailed); !failed) log::Logf("{}", failed.error().message());
}

}  // namespace quenmar::lib
