#include "monitoring/dsn.hpp"

#include <algorithm>
#include <cctype>

namespace mirovan {
namespace {

bool is_url_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '?' && c != '#' && c != '\\';
  });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<unsigned> parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
  if (!is_url_text(text)) return std::nullopt;
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  dsn.scheme = lower_ascii(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(scheme_end + 3);

  const auto at = rest.find('@');
  const auto first_slash = rest.find('/');
  if (at == std::string_view::npos || (first_slash != std::string_view::npos && first_slash < at)) return std::nullopt;
  std::string_view user_info = rest.substr(0, at);
  rest = rest.substr(at + 1);
  const auto colon = user_info.find(':');
  std::string_view public_key = user_info.substr(0, colon);
  if (public_key.empty()) return std::nullopt;
  dsn.public_key = public_key;
  if (colon != std::string_view::npos && colon + 1 < user_info.size()) {
    dsn.secret_key = std::string(user_info.substr(colon + 1));
  }

  const auto host_end = rest.find('/');
  if (host_end == std::string_view::npos) return std::nullopt;  // the project id is required
  std::string_view authority = rest.substr(0, host_end);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (host.size() <= (host.front() == '[' ? 2u : 0u) || host.find('@') != std::string_view::npos) return std::nullopt;
  if (host.front() != '[' && host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  dsn.host = lower_ascii(host);
  if (!port.empty()) {
    dsn.port = parse_port(port);
    if (!dsn.port) return std::nullopt;
  }

  std::string_view path = rest.substr(host_end);
  const auto last_slash = path.rfind('/');
  dsn.project_id = std::string(path.substr(last_slash + 1));
  if (dsn.project_id.empty()) return std::nullopt;
  dsn.path = std::string(path.substr(0, last_slash));
  return dsn;
}

std::string envelope_url(const Dsn& dsn) {
  std::string url = dsn.scheme + "://" + dsn.host;
  if (dsn.port) url += ":" + std::to_string(*dsn.port);
  return url + dsn.path + "/api/" + dsn.project_id + "/envelope/";
}

std::string auth_header(const Dsn& dsn, std::string_view client_name) {
  std::string header = "Sentry sentry_version=7, sentry_client=";
  header += client_name;
  header += ", sentry_key=" + dsn.public_key;
  if (dsn.secret_key) header += ", sentry_secret=" + *dsn.secret_key;
  return header;
}

}  // namespace mirovan
