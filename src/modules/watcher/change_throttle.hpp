// When a change to a project's env files is announced: at once when the previous announcement is
// more than 500 ms old; changes that come sooner are folded into one announcement at the end of
// that 500 ms window, so the final state on disk is always announced.
#pragma once

#include <chrono>
#include <functional>

namespace mirovan {

using MonotonicTime = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicTime()>;

class ChangeThrottle {
 public:
  static constexpr std::chrono::milliseconds kQuietPeriod{500};

  // The previous announcement counts as 10 s before `start`, so the first change goes out at once.
  explicit ChangeThrottle(MonotonicTime start);

  // A change seen at `now`: true when it is to be announced now (then call `announced`); false
  // when it is held for the end of the window.
  bool change_seen(MonotonicTime now);
  void announced(MonotonicTime at);

  // Whether held changes wait for the end of the window, and the first instant it is over.
  bool holding() const { return holding_; }
  MonotonicTime window_end() const;
  bool window_over(MonotonicTime now) const;

 private:
  MonotonicTime last_;
  bool holding_ = false;
};

}  // namespace mirovan
