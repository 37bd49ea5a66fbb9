/*
 * Works from the times its caller passes in, keeping just the last announcement's time and a held
 * flag.
 */
#include "modules/watcher/change_throttle.hpp"

namespace mirovan {

ChangeThrottle::ChangeThrottle(MonotonicTime start) : last_(start - std::chrono::seconds(10)) {}

bool ChangeThrottle::window_over(MonotonicTime now) const { return now - last_ > kQuietPeriod; }

// One tick past the period, because window_over compares strictly: at exactly 500 ms the window
// still runs.
MonotonicTime ChangeThrottle::window_end() const { return last_ + kQuietPeriod + MonotonicTime::duration(1); }

bool ChangeThrottle::change_seen(MonotonicTime now) {
  if (window_over(now)) return true;
  holding_ = true;
  return false;
}

void ChangeThrottle::announced(MonotonicTime at) {
  last_ = at;
  holding_ = false;
}

}  // namespace mirovan
