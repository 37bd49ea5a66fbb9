/*
 * Turns the text of an invoke message into a command name and a payload, then finds single
 * arguments in that payload for the decoders of CommandArgs. A missing or non-string "cmd" is not
 * refused here; the message just carries no command. lookup comes later, once per decoded
 * argument, and hands its refusals to argument_error.
 */
#include "lib/command_args.hpp"

#include <optional>

namespace mirovan {

AppError CommandArgs::argument_error(std::string_view key, std::string_view cause) const {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                           "`: " + std::string(cause));
}

InvokePayload::InvokePayload() : value(JsonDocument::parse("{}", JsonMode::Value).value()) {}

InvokePayload InvokePayload::raw_bytes() {
  InvokePayload payload;
  payload.is_bytes = true;
  return payload;
}

JsonResult<InvokeMessage> read_invoke_message(std::string_view text) {
  MV_TRY_ASSIGN(JsonDocument document, JsonDocument::parse(text, JsonMode::Value));
  InvokeMessage message{std::move(document), std::nullopt, InvokePayload()};
  const JsonNode root = message.document.root();
  if (const std::optional<JsonNode> cmd = json_member(root, "cmd"); cmd && cmd->kind() == JsonNode::Kind::String) {
    message.command = cmd->text();
  }
  if (const std::optional<JsonNode> args = json_member(root, "args")) {
    // Unlike "cmd", the kind of "args" is not checked.
    message.payload.value = message.document.rooted_at(*args);
  }
  return message;
}

Result<JsonNode> CommandArgs::lookup(std::string_view key) const {
  // Must come before the search: raw_bytes leaves an empty object in value, so the key would be
  // reported as missing instead.
  if (payload_.is_bytes) {
    return argument_error(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload");
  }
  if (std::optional<JsonNode> found = json_member(payload_.value.root(), key)) return *found;
  return argument_error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

}  // namespace mirovan
