// Bounded HTTP(S) requests through libcurl: TLS verification always on, time limits, a size cap
// on the answer, redirects only to the allowed schemes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"

namespace mirovan {

struct HttpRequestOptions {
  std::size_t max_bytes = 1 << 20;  // a larger answer fails the request
  long connect_timeout_seconds = 10;
  long total_timeout_seconds = 30;   // 0: no limit on the whole transfer
  long stall_timeout_seconds = 0;    // nonzero: fail when nothing arrives for this long
  bool allow_plain_http = false;     // https only unless set
  bool follow_redirects = true;      // false: a redirect is the answer (and not 2xx)
  std::string ca_file;               // nonempty: trust only these certificates (tests)
  std::vector<std::string> headers;  // "Name: value"
  const std::atomic<bool>* cancel = nullptr;
  // Called once before the first body bytes, with the announced length when there is one.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // Called for each piece of body received.
  std::function<void(std::size_t)> on_chunk;
};

// True for an "https://" URL, or "http://" when plain HTTP is allowed.
bool http_scheme_allowed(std::string_view url, bool allow_plain_http);

// The answer's body. A non-2xx status, a refused scheme, an oversized answer and every transport
// failure are Message errors naming the cause.
Result<std::string> http_get(const std::string& url, const HttpRequestOptions& options);
Result<std::string> http_post(const std::string& url, const std::string& body, const HttpRequestOptions& options);

}  // namespace mirovan
