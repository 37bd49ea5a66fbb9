// The usage-analytics client: queues anonymous usage events; never fails its caller.
#pragma once

#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace mirovan {

struct UsageEvent {
  std::string name;
  std::string properties_json;  // a JSON object, or "null"
};

class AnalyticsClient {
 public:
  virtual ~AnalyticsClient() = default;
  virtual void track(std::string name, std::string properties_json) = 0;
};

// Holds the events until a transport takes them.
class QueuedAnalytics final : public AnalyticsClient {
 public:
  void track(std::string name, std::string properties_json) override {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(name), std::move(properties_json)});
  }
  std::vector<UsageEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<UsageEvent> queue_;
};

}  // namespace mirovan
