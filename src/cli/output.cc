/*
 * Builds writers over the two standard output descriptors that pass each text straight to
 * base::WriteAll, together with a path-like name for the stream.
 */
#include "cli/output.h"

#include <unistd.h>

#include <string>

#include "base/files.h"

namespace quenmar::cli {
namespace {

Writer FdWriter(int fd, std::string name) {
  return [fd, name = std::move(name)](std::string_view text) { return base::WriteAll(fd, text, name); };
}

}  // namespace

Writer StandardOutput() { return FdWriter(STDOUT_FILENO, "/dev/stdout"); }

Writer StandardError() { return FdWriter(STDERR_FILENO, "/dev/stderr"); }

}  // namespace quenmar::cli
