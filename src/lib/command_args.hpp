// Finding and decoding a command's arguments in the invoke payload. Every failure is the
// argument error "invalid args `{key}` for command `{command}`: {cause}".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json_reader.hpp"
#include "shared/result.hpp"

namespace mirovan {

// The arguments of one invoke: a JSON value (normally an object) read as a map holds it (value
// mode), or a raw byte body.
struct InvokePayload {
  InvokePayload();  // an empty object
  explicit InvokePayload(JsonDocument arguments) : value(std::move(arguments)) {}
  static InvokePayload raw_bytes();

  bool is_bytes = false;
  JsonDocument value;
};

// One invoke message, as the page and the driver send it: a JSON object whose "cmd" member names
// the command and whose "args" member holds its arguments. Its text is read once: the payload
// is a view into it (so the text must outlive it).
struct InvokeMessage {
  JsonDocument document;               // the whole message
  std::optional<std::string> command;  // none unless "cmd" is a string
  InvokePayload payload;               // "args", or an empty object without it
};
// A text that is not JSON gives the reader's error; errors of the arguments come later, from the
// command's decoders.
JsonResult<InvokeMessage> read_invoke_message(std::string_view text);

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const InvokePayload& payload) : command_(command), payload_(payload) {}

  Result<std::string> text(std::string_view key) const { return decode(key, decode_text); }
  Result<TextList> text_list(std::string_view key) const { return decode(key, decode_text_list); }
  // An optional flag: false when the call does not carry `key`, else its value (a boolean).
  Result<bool> optional_flag(std::string_view key) const {
    if (payload_.is_bytes || !json_member(payload_.value.root(), key)) return false;
    return decode(key, decode_bool);
  }
  // Refuses the argument as its decoder would, with `check` (node -> JsonStatus), decoding
  // nothing: a large argument is then decoded only once the command's cheaper refusals passed.
  template <class F>
  Status check(std::string_view key, F check) const {
    MV_TRY_ASSIGN(const JsonNode value, lookup(key));
    const JsonStatus checked = check(value);
    if (!checked.ok()) return argument_error(key, checked.error().message);
    return {};
  }
  // A record read by `read` (node -> JsonResult<T>).
  template <class F>
  auto record(std::string_view key, F read) const
      -> Result<typename std::invoke_result_t<F, const JsonNode&>::value_type> {
    return decode(key, read);
  }

 private:
  Result<JsonNode> lookup(std::string_view key) const;
  AppError argument_error(std::string_view key, std::string_view cause) const;

  template <class F>
  auto decode(std::string_view key, F read) const
      -> Result<typename std::invoke_result_t<F, const JsonNode&>::value_type> {
    MV_TRY_ASSIGN(const JsonNode value, lookup(key));
    auto decoded = read(value);
    if (!decoded.ok()) return argument_error(key, decoded.error().message);
    return std::move(decoded).value();
  }

  std::string_view command_;
  const InvokePayload& payload_;
};

}  // namespace mirovan
