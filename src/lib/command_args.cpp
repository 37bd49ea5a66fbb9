#include "lib/command_args.hpp"

#include <optional>

namespace mirovan {

AppError CommandArgs::argument_error(std::string_view key, std::string_view cause) const {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                           "`: " + std::string(cause));
}

namespace {

JsonDocument document_of(const Json& arguments) {
  auto document = json_document_from_value(arguments);
  // Only a value nested deeper than any text could be is refused; it carries no argument.
  if (!document.ok()) return std::move(json_document_from_value(nullptr)).value();
  return std::move(document).value();
}

}  // namespace

InvokePayload::InvokePayload(bool bytes, const Json& arguments) : is_bytes(bytes), value(document_of(arguments)) {}

Result<JsonNode> CommandArgs::lookup(std::string_view key) const {
  if (payload_.is_bytes) {
    return argument_error(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload");
  }
  if (std::optional<JsonNode> found = json_member(payload_.value.root(), key)) return *found;
  return argument_error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

}  // namespace mirovan
