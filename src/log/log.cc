#include "log/log.h"

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

#include "base/files.h"

namespace quenmar::log {

bool DebugEnabled() {
  static const bool enabled = std::getenv("DEBUG") != nullptr;
  return enabled;
}

void WriteLine(std::string_view text) {
  fmt::memory_buffer line;
  line.append(text);
  line.push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Exit1() { ::_exit(1); }

void LogError(const std::string& path, std::string_view message) {
  auto file = base::OpenCreateOrEmpty(path, 0666);
  if (!file) {
    Logf("Error while logging in probe.err: {}", file.error().message());
    return;
  }
  base::Status written = base::WriteAll(file->get(), message, path);
  if (!written) Logf("Error while writing the Error message: {}", written.error().message());
  file->Close();
}

}  // namespace quenmar::log
