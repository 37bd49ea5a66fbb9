// Our error-reporting client for the Sentry service: a before-send hook and, with a DSN, one
// transport thread that sends queued envelopes. Without a DSN it is disabled and starts no thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "monitoring/dsn.hpp"
#include "monitoring/event.hpp"
#include "monitoring/transport.hpp"

namespace mirovan {

using BeforeSend = std::function<std::optional<Event>(Event)>;

struct ClientOptions {
  std::optional<Dsn> dsn;
  std::string release;
  std::string environment;
  BeforeSend before_send;
  HttpPost post;  // how envelopes leave; without it they are dropped
  std::chrono::milliseconds shutdown_timeout{2000};
};

class Client {
 public:
  explicit Client(ClientOptions options);
  // Waits at most the shutdown time-out for queued events, then stops the transport.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool is_enabled() const { return options_.dsn.has_value(); }
  bool has_transport_thread() const { return transport_.joinable(); }
  const ClientOptions& options() const { return options_; }

  // Adds release and environment, runs the before-send hook and queues the event. False when
  // nothing was queued (disabled client, or the hook dropped it).
  bool capture_event(Event event);
  // True when every queued event has been handled before `timeout` passed.
  bool flush(std::chrono::milliseconds timeout);

 private:
  void run_transport();

  ClientOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::size_t pending_ = 0;  // queued plus in flight
  std::atomic<bool> stopping_{false};
  std::thread transport_;
};

// The process's current client, none before error reporting is configured.
std::shared_ptr<Client> current_client();

// Keeps a client current for as long as it lives; releasing it closes the client.
class ErrorReportingGuard {
 public:
  ErrorReportingGuard() = default;
  explicit ErrorReportingGuard(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  ErrorReportingGuard(ErrorReportingGuard&& other) noexcept = default;
  ErrorReportingGuard& operator=(ErrorReportingGuard&& other) noexcept;
  ~ErrorReportingGuard();

  const std::shared_ptr<Client>& client() const { return client_; }

 private:
  void release();
  std::shared_ptr<Client> client_;
};

// Makes a new client from `options` the current one, and installs the handler that turns an
// uncaught exception into a panic.
ErrorReportingGuard install_client(ClientOptions options);

}  // namespace mirovan
