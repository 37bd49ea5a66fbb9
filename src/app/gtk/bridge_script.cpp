/*
 * Fills the generated script's two placeholders with the launch's key and the reporting DSN, each
 * written as a JSON string literal.
 */
#include "app/gtk/bridge_script.hpp"

#include "shared/json_writer.hpp"

namespace mirovan {
std::string_view bridge_script_text();  // generated from bridge_script.js
}

namespace mirovan::gtk {

namespace {

// The placeholder must be present, since replace throws std::out_of_range at npos; only its first
// occurrence is filled.
void put(std::string& script, std::string_view placeholder, std::string_view value) {
  const std::size_t at = script.find(placeholder);
  script.replace(at, placeholder.size(), json_string(value));
}

}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view error_report_dsn) {
  std::string script(bridge_script_text());
  put(script, "__MIROVAN_INVOKE_KEY__", invoke_key);
  put(script, "__MIROVAN_ERROR_REPORT_DSN__", error_report_dsn);
  return script;
}

}  // namespace mirovan::gtk
