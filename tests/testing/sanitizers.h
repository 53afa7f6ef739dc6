#pragma once

// Which sanitizer the test program (and so the agent it drives) was built
// with. GCC says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__;
// clang 16 only answers __has_feature.

#if defined(__has_feature)
#define QUENMAR_HAS_FEATURE(feature) __has_feature(feature)
#else
#define QUENMAR_HAS_FEATURE(feature) 0
#endif

namespace quenmar::testing {

#if defined(__SANITIZE_ADDRESS__) || QUENMAR_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || QUENMAR_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace quenmar::testing
