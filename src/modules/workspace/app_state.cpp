/*
 * Looks up the registered AppState for a command and hands out the master key as a copy made under
 * `key_lock`.
 */
#include "modules/workspace/app_state.hpp"

#include <string>

namespace mirovan {

Result<SecretBytes> require_unlocked_key(AppState& state) {
  std::lock_guard lock(state.key_lock);
  if (!state.key) return AppError::locked();
  // Copied while locked, since a concurrent `lock_workspace` wipes the original in place.
  return SecretBytes(*state.key);
}

Result<AppState*> state_arg(StateRegistry& registry, std::string_view command) {
  AppState* state = registry.find<AppState>();
  if (state == nullptr) {
    return AppError::message("state not managed for field `state` on command `" + std::string(command) +
                             "`. You must call `.manage()` before using this command");
  }
  return state;
}

}  // namespace mirovan
