#pragma once

// Counts heap allocations, to check that a hot path allocates nothing.
// Include in exactly one source file of a test binary: it replaces the
// global operator new of that binary.

#include <atomic>
#include <cstdlib>
#include <new>

namespace quenmar::testing {

inline std::atomic<long> allocation_count{0};

// The number of allocations made while it lives (by any thread).
class CountAllocations {
 public:
  CountAllocations() : start_(allocation_count.load()) {}
  long count() const { return allocation_count.load() - start_; }

 private:
  long start_;
};

}  // namespace quenmar::testing

// GCC cannot see that these two functions belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  quenmar::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop
