#include "modules/workspace/app_state.hpp"

namespace mirovan {

Result<SecretBytes> require_unlocked_key(AppState& state) {
  std::lock_guard lock(state.key_lock);
  if (!state.key) return AppError::locked();
  return SecretBytes(*state.key);
}

}  // namespace mirovan
