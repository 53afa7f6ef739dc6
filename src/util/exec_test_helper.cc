// exec_test_helper exec <program> [args...]
// exec_test_helper timeout <nanoseconds> <program> [args...]
//
// Runs the command through SimpleExec or SimpleExecWithTimeout. Standard
// output carries only the console lines of the operation; the outcome goes
// to standard error as two lines: "status=<ok or failure text>" and
// "output=<output, quoted>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "util/exec.h"

int main(int argc, char** argv) {
  using quenmar::util::CommandOutput;
  if (argc < 3) return 2;
  const std::string_view mode = argv[1];
  int first = 2;
  long long limit = 0;
  if (mode == "timeout") {
    if (argc < 4) return 2;
    limit = std::atoll(argv[2]);
    first = 3;
  } else if (mode != "exec") {
    return 2;
  }
  const std::string program = argv[first];
  const std::vector<std::string> args(argv + first + 1, argv + argc);
  const CommandOutput result =
      mode == "exec" ? quenmar::util::SimpleExec(program, args)
                     : quenmar::util::SimpleExecWithTimeout(program, args, std::chrono::nanoseconds(limit));
  const std::string report = "status=" + (result.status ? std::string("ok") : result.status.error().message()) +
                             "\noutput=" + quenmar::base::Quote(result.output) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  return 0;
}
