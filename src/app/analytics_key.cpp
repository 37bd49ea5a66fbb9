/*
 * Supplies the built-in analytics key and derives the flag from it.
 */
#include "app/analytics_key.hpp"

#include "shared/text.hpp"

namespace mirovan {

std::string_view analytics_app_key() { return MIROVAN_ANALYTICS_APP_KEY; }

bool analytics_flag() { return !is_blank(analytics_app_key()); }

}  // namespace mirovan
