#include "lib/command_args.hpp"

namespace mirovan {

AppError CommandArgs::argument_error(std::string_view key, std::string_view cause) const {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                           "`: " + std::string(cause));
}

Result<const Json*> CommandArgs::lookup(std::string_view key) const {
  if (payload_.is_bytes) {
    return argument_error(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload");
  }
  if (payload_.value.is_object()) {
    auto it = payload_.value.find(key);
    if (it != payload_.value.end()) return &*it;
  }
  return argument_error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

}  // namespace mirovan
