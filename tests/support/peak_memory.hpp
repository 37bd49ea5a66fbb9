// Peak resident memory of this process, as the kernel counts it (getrusage ru_maxrss).
#pragma once

#include <sys/resource.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIROVAN_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MIROVAN_TESTS_UNDER_ASAN 1
#endif

namespace mirovan::testing {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// AddressSanitizer adds its shadow memory and keeps freed blocks in quarantine, so memory bounds
// are looser in the sanitizer build; the release build holds the tight ones.
#ifdef MIROVAN_TESTS_UNDER_ASAN
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

inline std::size_t peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// How far the peak rose while `work` ran. Inputs should be built before, at their final size,
// so that their own growth does not count.
template <class F>
std::size_t peak_growth(F&& work) {
  const std::size_t before = peak_rss_bytes();
  work();
  return peak_rss_bytes() - before;
}

}  // namespace mirovan::testing
