// Sending one envelope to the error-reporting service over HTTP(S).
#pragma once

#include <atomic>
#include <string>

#include "monitoring/dsn.hpp"
#include "shared/result.hpp"

namespace mirovan {

// POSTs the envelope to the DSN's envelope endpoint. `cancel` set by another thread stops the
// transfer early. A non-2xx answer is an error.
Status post_envelope(const Dsn& dsn, const std::string& envelope, const std::atomic<bool>& cancel);

}  // namespace mirovan
