/*
 * Runs RetryOnEintr over a scripted call and checks the result, errno and the number of attempts.
 */
#include "base/eintr.h"

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

namespace quenmar::base {
namespace {

// A system call stand-in that fails with `first_errors` in turn, then
// returns `result`.
struct FakeCall {
  std::vector<int> first_errors;
  long result;
  int calls = 0;

  // `calls` is both the index of the next error and the count of attempts, so it goes up on the
  // failing path too.
  long operator()() {
    if (calls < static_cast<int>(first_errors.size())) {
      errno = first_errors[calls++];
      return -1;
    }
    ++calls;
    return result;
  }
};

TEST(RetryOnEintrTest, RetriesOnlyWhileInterrupted) {
  struct Case {
    const char* name;
    std::vector<int> errors;
    long want_result;
    int want_errno;
    int want_calls;
  };
  const Case cases[] = {
      {"success at once", {}, 7, 0, 1},
      {"interrupted twice, then success", {EINTR, EINTR}, 7, 0, 3},
      {"zero is a result, not a failure", {EINTR}, 0, 0, 2},
      {"another failure ends at once", {EAGAIN, EINTR}, -1, EAGAIN, 1},
      {"interrupted, then another failure", {EINTR, EBADF}, -1, EBADF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where -1 is expected, the script ends in 99 instead, so one retry too many shows up as a
    // wrong result.
    FakeCall call{.first_errors = c.errors, .result = c.want_result == -1 ? 99 : c.want_result};
    errno = 0;
    const long result = RetryOnEintr(call);
    EXPECT_EQ(result, c.want_result);
    // A success leaves errno as the earlier interruptions set it, so it is compared only for
    // expected failures.
    if (c.want_errno != 0) {
      EXPECT_EQ(errno, c.want_errno);
    }
    EXPECT_EQ(call.calls, c.want_calls);
  }
}

}  // namespace
}  // namespace quenmar::base
