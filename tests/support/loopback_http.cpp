/*
 * Serves a single loopback connection from a background thread and hands the request it read to
 * the test. The constructor binds and listens before it starts the thread, so a client can connect
 * as soon as the object exists. The thread accepts, reads, answers according to the mode, and then
 * publishes the request in request_ under mutex_ for wait_for_request(). Its loops sleep in short
 * polls and look at stop_ in between, which lets the destructor join it soon.
 */
#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace mirovan::testing {
namespace {

// The longest sleep before a loop looks at stop_ again, and so about how long the destructor waits
// for an idle server.
constexpr int kPollMs = 50;
constexpr auto kReadLimit = std::chrono::seconds(10);

// Reads one request; none when the client goes away, the server stops or the time is up.
std::optional<HttpRequest> read_request(int fd, const std::atomic<bool>& stop) {
  std::string data;
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  const auto give_up = std::chrono::steady_clock::now() + kReadLimit;
  while (!stop && std::chrono::steady_clock::now() < give_up) {
    // The 4 is the blank line "\r\n\r\n": with header_end at 100 and a body of 20 bytes, the
    // request is whole at 124 bytes.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
    // The search covers all data so far, so a blank line split over two reads is still found. Once
    // it is found, a blank line inside the body cannot move header_end.
    if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, header_end);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:". The leading line break ties the match to the
        // start of a header line, so "x-content-length:" does not count.
        content_length = std::stoul(head.substr(at + 17));
      }
    }
  }
  // The loop also ends on stop_ or at the time limit, and a partial request must not pass as a
  // complete one.
  if (header_end == std::string::npos || data.size() < header_end + 4 + content_length) return std::nullopt;

  HttpRequest request;
  std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  request.request_line = head.substr(0, line_end);
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    // A value of spaces alone finds no other character, so erase removes everything and leaves it
    // empty.
    value.erase(0, value.find_first_not_of(' '));
    // When a header is repeated, the last value wins.
    request.headers[name] = value;
  }
  request.body = data.substr(header_end + 4, content_length);
  return request;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Mode mode) : mode_(mode) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 4) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  // The join comes before the close, so the thread never polls a closed descriptor.
  thread_.join();
  close(listen_fd_);
}

std::optional<HttpRequest> LoopbackHttpServer::wait_for_request(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also covers a request that arrived before this call; after a timeout request_ is
  // still empty and is returned so.
  arrived_.wait_for(lock, timeout, [this] { return request_.has_value(); });
  return request_;
}

void LoopbackHttpServer::serve() {
  int client = -1;
  while (!stop_ && client < 0) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) > 0) client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (client < 0) return;
  std::optional<HttpRequest> request = read_request(client, stop_);
  if (request && mode_ == Mode::Answer) {
    // The length of 2 matches the body "{}", and the write leaves out the array's closing zero
    // byte.
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)!write(client, answer, sizeof answer - 1);
  } else if (request && mode_ == Mode::StallAfterStart) {
    // The headers promise far more than the first piece that follows.
    const std::string start =
        "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n\x7f"
        "ELF" +
        std::string(1000, 'n');
    (void)!write(client, start.data(), start.size());
  }
  {
    // Published only after the write above, so a waiter that gets the request knows the answer, if
    // the mode has one, was already attempted. A failed read publishes none, and the waiter sleeps
    // on until its timeout.
    std::lock_guard lock(mutex_);
    request_ = std::move(request);
    arrived_.notify_all();
  }
  // Never answering (or never finishing) means holding the connection open until the test ends.
  while (mode_ != Mode::Answer && !stop_) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, kPollMs) > 0) {
      char buffer[256];
      if (read(client, buffer, sizeof buffer) <= 0) break;
    }
  }
  close(client);
}

}  // namespace mirovan::testing
