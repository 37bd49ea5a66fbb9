/*
 * Builds the URL and headers for one envelope from the DSN and returns the given HTTP function's
 * status unchanged.
 */
#include "monitoring/transport.hpp"

namespace mirovan {
namespace {

constexpr const char* kClientName = "mirovan/" MIROVAN_VERSION;

}  // namespace

Status post_envelope(const HttpPost& post, const Dsn& dsn, const std::string& envelope,
                     const std::atomic<bool>& cancel) {
  // Calling an empty std::function throws, so a missing client becomes an error status here.
  if (!post) return AppError::io_message("no HTTP client to send the report with");
  const std::vector<std::string> headers = {"Content-Type: application/x-sentry-envelope",
                                            "X-Sentry-Auth: " + auth_header(dsn, kClientName)};
  return post(envelope_url(dsn), envelope, headers, cancel);
}

}  // namespace mirovan
