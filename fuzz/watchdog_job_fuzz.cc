// The host drops "job.txt" into the work directory at any time and with
// any content. Reading it must give one element per line, exactly as
// written, and must remove the file whatever it held. An empty file (a
// host still writing it) is refused rather than run as an empty command.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "fuzz/check.h"
#include "util/paths.h"
#include "watchdog/job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::string path = quenmar::util::PrefixPath("job.txt");
  FUZZ_CHECK(quenmar::base::WriteFileReplace(path, content).has_value());

  auto command = quenmar::watchdog::getJobCommand();
  struct stat st;
  FUZZ_CHECK(::stat(path.c_str(), &st) != 0);
  FUZZ_CHECK(command.has_value() == !content.empty());
  if (content.empty()) return 0;

  std::vector<std::string> want;
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      rest.remove_prefix(end + 1);
    }
    want.push_back(std::move(line));
  }
  FUZZ_CHECK(*command == want);
  return 0;
}
