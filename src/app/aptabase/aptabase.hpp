// Usage events to the Aptabase ingest API, sent from a background thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/analytics.hpp"
#include "app/plugin.hpp"

namespace mirovan {

// The events URL for an app key "A-<region>-<digits>": "EU" and "US" have hosted ingest hosts;
// any other region (self-hosted among them) has none.
std::optional<std::string> aptabase_events_url(std::string_view app_key);

struct AptabaseSystemProps {
  std::string os_name;
  std::string os_version;
  std::string locale;
  std::string app_version;
  std::string sdk_version;
};

struct AptabaseEvent {
  std::string timestamp;  // RFC 3339, UTC, milliseconds
  std::string session_id;
  std::string name;
  std::string props_json;  // a JSON object; anything else is sent as {}
};

// The body of one POST to the events endpoint: a JSON array of events.
std::string build_aptabase_payload(const std::vector<AptabaseEvent>& events, const AptabaseSystemProps& system);

struct AptabaseOptions {
  std::string app_key;
  std::string events_url;
  AptabaseSystemProps system;
  bool allow_plain_http = false;  // tests only: a loopback server
};

// Queues events and posts them in batches from its own thread. track() never blocks on the
// network and never fails; a batch the service refuses is dropped.
class AptabaseClient final : public AnalyticsClient {
 public:
  explicit AptabaseClient(AptabaseOptions options);
  ~AptabaseClient() override;
  AptabaseClient(const AptabaseClient&) = delete;
  AptabaseClient& operator=(const AptabaseClient&) = delete;

  // None when the key is blank or names no known region.
  static std::shared_ptr<AptabaseClient> create(std::string_view app_key);

  void track(std::string name, std::string properties_json) override;

 private:
  void run();
  std::string session_id();

  AptabaseOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<AptabaseEvent> queue_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::string session_;
  std::int64_t last_touch_ = 0;  // seconds since the epoch of the last event
  std::thread thread_;
};

// Command track_event {name, props?} → null.
Plugin make_aptabase_plugin(std::shared_ptr<AnalyticsClient> client);

}  // namespace mirovan
