// Sending one envelope to the error-reporting service over HTTP(S).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "monitoring/dsn.hpp"
#include "shared/result.hpp"

namespace mirovan {

// POSTs `body` to `url` with `headers` ("Name: value"); `cancel` set by another thread stops the
// transfer early. A non-2xx answer is an error. The application gives the platform's HTTP client
// (which sits above this layer) as this.
using HttpPost = std::function<Status(const std::string& url, const std::string& body,
                                      const std::vector<std::string>& headers, const std::atomic<bool>& cancel)>;

// POSTs the envelope to the DSN's envelope endpoint through `post`; without one it is dropped.
Status post_envelope(const HttpPost& post, const Dsn& dsn, const std::string& envelope,
                     const std::atomic<bool>& cancel);

}  // namespace mirovan
