// A one-shot HTTP server on 127.0.0.1 for transport tests: it records the first request and
// answers 200, never answers, or starts a long answer and then sends nothing more. Every wait is
// bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mirovan::testing {

struct HttpRequest {
  std::string request_line;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackHttpServer {
 public:
  enum class Mode { Answer, NeverAnswer, StallAfterStart };
  explicit LoopbackHttpServer(Mode mode);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // The first complete request, once it has arrived within `timeout`.
  std::optional<HttpRequest> wait_for_request(std::chrono::milliseconds timeout);

 private:
  void serve();

  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<HttpRequest> request_;
  std::thread thread_;
};

}  // namespace mirovan::testing
