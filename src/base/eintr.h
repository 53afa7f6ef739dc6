#pragma once

#include <cerrno>
#include <utility>

namespace quenmar::base {

// Calls `call` again for as long as it fails with -1 and errno EINTR (a
// signal arrived before the system call could finish), and returns the
// first other result, errno left as the call set it. Not for close(2): on
// Linux the descriptor is gone even when close reports EINTR.
template <typename Call>
auto RetryOnEintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace quenmar::base
