/*
 * Answers "false" when MIROVAN_ANALYTICS_APP_KEY is blank, otherwise "true".
 */
#include "lib/commands.hpp"
#include "shared/text.hpp"

namespace mirovan {

Result<std::string> analytics_enabled_command(CommandCall&) {
  return std::string(is_blank(MIROVAN_ANALYTICS_APP_KEY) ? "false" : "true");
}

}  // namespace mirovan
