/*
 * Maps a mode's text to the value to write: " placeholder " gives "CHANGE_ME", while "Empty" is
 * refused because case counts.
 */
#include "modules/derived/value_mode.hpp"

#include "shared/text.hpp"

namespace mirovan {

Result<std::string> value_for_mode(std::string_view value_mode) {
  const std::string_view mode = trim(value_mode);
  if (mode.empty() || mode == "empty") return std::string();
  if (mode == "placeholder") return std::string(kPlaceholderValue);
  return AppError::message("value mode must be empty or placeholder");
}

}  // namespace mirovan
