/*
 * Collects usage events in memory and sends them to the Aptabase endpoint from a worker thread.
 * The plugin command checks the page's arguments and calls track(), which stamps the event with
 * time and session and queues it under mutex_. run() waits on wake_, takes a batch under the same
 * mutex and posts it after releasing the lock, so callers don't wait for the network. Destruction
 * sets the stop flag, wakes the worker and joins it; events still queued then are discarded.
 */
#include "app/aptabase/aptabase.hpp"

#include <sys/utsname.h>

#include <chrono>
#include <ctime>
#include <random>

#include "platform/http_client.hpp"
#include "shared/json_reader.hpp"
#include "shared/json_writer.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr std::size_t kMaxQueued = 1000;  // beyond this, new events are dropped
// Upper bound on events in one POST; run() takes fewer when the queue holds fewer.
constexpr std::size_t kBatchSize = 25;
constexpr std::int64_t kSessionIdleSeconds = 60 * 60;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  // The remainder keeps only the part below one second: 1700000000123 ms gives 123, printed as
  // ".123Z". Both parts come from the same `now`, so they cannot straddle a second boundary.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return text;
}

AptabaseSystemProps builtin_system_props() {
  AptabaseSystemProps system;
  system.os_name = "Linux";
  utsname info{};
  // If uname fails, os_version stays empty and events are still sent.
  if (uname(&info) == 0) system.os_version = info.release;
  system.locale = "en";  // the only language the front end has
  system.app_version = MIROVAN_VERSION;
  system.sdk_version = "mirovan-aptabase@" MIROVAN_VERSION;
  return system;
}

// The page's props object as compact JSON; anything that is not an object becomes {}.
std::string props_object(const std::string& props_json) {
  // The text is parsed and written out again because the payload builder inserts the result with
  // raw(); malformed input would otherwise break the whole array.
  auto parsed = parse_json_text(props_json);
  if (!parsed.ok() || !parsed->is_object()) return "{}";
  return parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> aptabase_events_url(std::string_view app_key) {
  const std::string_view key = trim(app_key);
  const std::size_t first = key.find('-');
  // The region lies between the first two dashes: in "A-EU-123" they are at 1 and 4, so substr(2,
  // 2) yields "EU". With fewer than two dashes there is no URL.
  const std::size_t second = first == std::string_view::npos ? first : key.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view region = key.substr(first + 1, second - first - 1);
  if (region == "EU") return std::string("https://eu.aptabase.com/api/v0/events");
  if (region == "US") return std::string("https://us.aptabase.com/api/v0/events");
  return std::nullopt;
}

std::string build_aptabase_payload(const std::vector<AptabaseEvent>& events, const AptabaseSystemProps& system) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const AptabaseEvent& event : events) {
    w.begin_object()
        .string_field("timestamp", event.timestamp)
        .string_field("sessionId", event.session_id)
        .string_field("eventName", event.name)
        .key("systemProps")
        .begin_object()
        .bool_field("isDebug", false)
        .string_field("osName", system.os_name)
        .string_field("osVersion", system.os_version)
        .string_field("locale", system.locale)
        .string_field("appVersion", system.app_version)
        .string_field("appBuildNumber", "")
        .string_field("sdkVersion", system.sdk_version)
        .end_object()
        .key("props")
        .raw(props_object(event.props_json))
        .end_object();
  }
  w.end_array();
  return out;
}

AptabaseClient::AptabaseClient(AptabaseOptions options) : options_(std::move(options)) {
  // Started in the constructor body, when all the members that run() reads are already
  // initialised.
  thread_ = std::thread([this] { run(); });
}

AptabaseClient::~AptabaseClient() {
  {
    // The flag changes under the mutex so that the worker cannot miss the wake-up between testing
    // its predicate and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Atomic, because the HTTP options in run() point at it and a request runs without holding
  // mutex_.
  cancel_ = true;
  wake_.notify_all();
  // The worker uses this object's members, so it must have ended before they are destroyed.
  thread_.join();
}

std::shared_ptr<AptabaseClient> AptabaseClient::create(std::string_view app_key) {
  const std::string_view key = trim(app_key);
  if (key.empty()) return nullptr;
  std::optional<std::string> url = aptabase_events_url(key);
  if (!url) return nullptr;
  AptabaseOptions options;
  options.app_key = std::string(key);
  options.events_url = std::move(*url);
  options.system = builtin_system_props();
  return std::make_shared<AptabaseClient>(std::move(options));
}

void AptabaseClient::track(std::string name, std::string properties_json) {
  try {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= kMaxQueued) return;
    // session_id() takes no lock itself; it relies on the one held here to guard session_ and
    // last_touch_.
    queue_.push_back({utc_timestamp(), session_id(), std::move(name), std::move(properties_json)});
  } catch (...) {
    return;  // analytics never fails its caller
  }
  wake_.notify_one();
}

// Anonymous: the start time in seconds and eight random digits, renewed after an hour idle.
std::string AptabaseClient::session_id() {
  const std::int64_t now = now_seconds();
  // The limit counts from the last event, not from the session's start: a gap of exactly 3600
  // seconds keeps the id, 3601 renews it.
  if (session_.empty() || now - last_touch_ > kSessionIdleSeconds) {
    std::random_device random;
    std::uniform_int_distribution<int> digits(0, 99'999'999);
    char suffix[16];
    // Zero padding keeps the suffix at eight digits: 42 at second 1700000000 gives
    // "170000000000000042".
    std::snprintf(suffix, sizeof suffix, "%08d", digits(random));
    session_ = std::to_string(now) + suffix;
  }
  last_touch_ = now;
  return session_;
}

void AptabaseClient::run() {
  HttpRequestOptions http;
  http.max_bytes = 64 * 1024;
  http.connect_timeout_seconds = 10;
  http.total_timeout_seconds = 30;
  http.allow_plain_http = options_.allow_plain_http;
  http.cancel = &cancel_;
  http.headers = {"App-Key: " + options_.app_key, "Content-Type: application/json"};
  while (true) {
    std::vector<AptabaseEvent> batch;
    {
      std::unique_lock lock(mutex_);
      // The predicate covers spurious wake-ups and events queued while a post was running, for
      // which the notification found nobody waiting.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      // Sixty queued events go out as 25, 25 and 10, since the wait returns at once while the
      // queue is not empty.
      while (!queue_.empty() && batch.size() < kBatchSize) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    // A failed send is dropped: usage events are not worth a retry queue.
    (void)http_post(options_.events_url, build_aptabase_payload(batch, options_.system), http);
  }
}

Plugin make_aptabase_plugin(std::shared_ptr<AnalyticsClient> client) {
  Plugin plugin;
  plugin.name = "aptabase";
  // track() only queues, so the command runs on the main thread, never behind a download.
  plugin.commands["track_event"] = {
      [client](const PluginCall& call) -> Result<std::string> {
        const Json& args = *call.args;
        // A non-object and an object without the key both end up as end(), so one test rejects
        // both.
        const auto name = args.is_object() ? args.find("name") : args.end();
        if (name == args.end() || !name->is_string()) {
          return AppError::message("invalid args `name` for command `track_event`: expected a text");
        }
        // With props absent or null, this text reaches props_object(), which turns it into {}.
        std::string props = "null";
        if (const auto it = args.find("props"); it != args.end() && !it->is_null()) {
          if (!it->is_object()) {
            return AppError::message("invalid args `props` for command `track_event`: expected an object");
          }
          props = it->dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        // Without a client the event is discarded, yet the page still gets a successful null.
        if (client) client->track(name->get<std::string>(), std::move(props));
        return std::string("null");
      },
      true};
  return plugin;
}

}  // namespace mirovan
