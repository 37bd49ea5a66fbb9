// The command dispatcher: the one door from the front end to the core's commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_args.hpp"
#include "shared/events.hpp"
#include "shared/state_registry.hpp"

namespace mirovan {

// A command's one answer: the reply's JSON text on success, the error text on failure. A reply
// that carries a plaintext value (`secret`) is wiped when released; whoever copies it wipes
// the copy.
struct CommandReply {
  bool ok = false;
  std::string json;
  std::string error;
  bool secret = false;

  static CommandReply success(std::string json, bool secret = false) { return {true, std::move(json), {}, secret}; }
  static CommandReply failure(std::string error) { return {false, {}, std::move(error), false}; }

  CommandReply(bool ok, std::string json, std::string error, bool secret)
      : ok(ok), json(std::move(json)), error(std::move(error)), secret(secret) {}
  CommandReply(CommandReply&&) = default;
  CommandReply& operator=(CommandReply&&) = default;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply();
};

// The form a reply is asked for in. `Page` is the page's own client's: a reply that is or holds a
// project detail carries only the health findings the page can show, and their count
// (DetailForm::Page); every other reply is as in `Full`.
enum class ReplyForm { Full, Page };

// What a command may use of the shell, and the form its caller asks for.
struct DispatchContext {
  StateRegistry* registry = nullptr;
  AppHandle app;
  ReplyForm form = ReplyForm::Full;
};

// Runs the named command and returns its reply, or nothing when the name is not a command.
std::optional<CommandReply> invoke_handler(DispatchContext& context, std::string_view command,
                                           const InvokePayload& payload);

// The shell's answer for a name that matches no command.
std::string command_not_found_text(std::string_view command);

// Every command name, in table order.
std::vector<std::string_view> command_names();

}  // namespace mirovan
