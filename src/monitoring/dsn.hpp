// Sentry DSNs: scheme://publickey[:secret]@host[:port][/path]/projectid, scheme http or https.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirovan {

struct Dsn {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::optional<std::string> secret_key;
  std::string host;  // as written, brackets of an IPv6 literal included
  std::optional<unsigned> port;
  std::string path;  // "" or "/a/b", never with a final "/"
  std::string project_id;
};

// None for any text that is not such a DSN.
std::optional<Dsn> parse_dsn(std::string_view text);

// {scheme}://{host}[:{port}]{path}/api/{project_id}/envelope/
std::string envelope_url(const Dsn& dsn);
// The X-Sentry-Auth header's value.
std::string auth_header(const Dsn& dsn, std::string_view client_name);

}  // namespace mirovan
