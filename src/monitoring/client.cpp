/*
 * Delivers error reports from a background thread, which runs only when a DSN is set.
 * `capture_event` completes an event, passes it through `before_send` and queues it as text;
 * `run_transport` posts the envelopes one at a time in queue order. `pending_` counts reports
 * queued or in flight, and `flush` waits for it to reach zero. A process-wide pointer holds the
 * current client until its ErrorReportingGuard releases it.
 */
#include "monitoring/client.hpp"

#include "monitoring/panic.hpp"

namespace mirovan {
namespace {

std::mutex g_current_mutex;
std::shared_ptr<Client> g_current;

std::string envelope_for(const Event& event) {
  // The `replace` handler turns invalid UTF-8 into U+FFFD, where the default would throw. `length`
  // below counts the payload's bytes without the newline added after it: `{"a":1}` gives 7.
  const std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::json header = nlohmann::json::object();
  if (auto id = event.find("event_id"); id != event.end()) header["event_id"] = *id;
  const nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
  return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (options_.dsn) transport_ = std::thread([this] { run_transport(); });
}

Client::~Client() {
  if (!transport_.joinable()) return;
  flush(options_.shutdown_timeout);
  stopping_ = true;  // also cancels a transfer still in flight
  {
    // Taking the mutex after setting the flag means the thread has either yet to test it or is
    // already waiting, so the wake-up cannot be lost.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  transport_.join();
}

bool Client::capture_event(Event event) {
  if (!is_enabled()) return false;
  if (!event.contains("event_id")) event["event_id"] = new_event_id();
  if (!event.contains("release")) event["release"] = options_.release;
  if (!event.contains("environment")) event["environment"] = options_.environment;
  // The service is told never to record the sender's IP address with the report.
  event["sdk"] = {{"name", "mirovan.native"}, {"version", MIROVAN_VERSION}, {"settings", {{"infer_ip", "never"}}}};
  // The hook sees the completed event, and what it returns is sent with no defaults filled in
  // again.
  if (options_.before_send) {
    std::optional<Event> kept = options_.before_send(std::move(event));
    if (!kept) return false;
    event = std::move(*kept);
  }
  std::string envelope = envelope_for(event);
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(envelope));
  ++pending_;
  wake_.notify_one();
  return true;
}

bool Client::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return pending_ == 0; });
}

void Client::run_transport() {
  for (;;) {
    std::string envelope;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;  // what is still queued at shutdown is lost
      envelope = std::move(queue_.front());
      queue_.pop_front();
    }
    // No retries: a report that fails is dropped, and the client keeps no record of it.
    (void)post_envelope(options_.post, *options_.dsn, envelope, stopping_);
    std::lock_guard lock(mutex_);
    // Counted down only after the post, so `flush` covers the transfer too: one in flight and two
    // queued make 3.
    --pending_;
    idle_.notify_all();
  }
}

std::shared_ptr<Client> current_client() {
  std::lock_guard lock(g_current_mutex);
  return g_current;
}

ErrorReportingGuard& ErrorReportingGuard::operator=(ErrorReportingGuard&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::move(other.client_);
  }
  return *this;
}

ErrorReportingGuard::~ErrorReportingGuard() { release(); }

void ErrorReportingGuard::release() {
  if (!client_) return;
  {
    std::lock_guard lock(g_current_mutex);
    // A guard clears only its own client: with A installed and then B, releasing A leaves B
    // current.
    if (g_current == client_) g_current.reset();
  }
  // Closing may block in `flush` for up to `shutdown_timeout`, which would stall `current_client`
  // if the mutex were still held.
  client_.reset();  // the last owner closes the client, outside the lock
}

ErrorReportingGuard install_client(ClientOptions options) {
  install_panic_handler();
  auto client = std::make_shared<Client>(std::move(options));
  {
    std::lock_guard lock(g_current_mutex);
    g_current = client;
  }
  return ErrorReportingGuard(std::move(client));
}

}  // namespace mirovan
