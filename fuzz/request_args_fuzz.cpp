// The dispatcher's argument decoding on any bytes taken as a call's arguments: every request
// record and the plain text and list arguments, read once from the text as the driver and the
// window read it, and once from the text of a map holding it (the text parsed into a value and
// written back, names in byte order, each once). Both must give the same outcome and the same
// error text, and every error names its key and command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "lib/command_args.hpp"
#include "modules/bundles/bundle_export.hpp"
#include "modules/bundles/bundle_import.hpp"
#include "modules/derived/requests.hpp"
#include "modules/projects/import.hpp"
#include "modules/variables/requests.hpp"

namespace {

using mirovan::CommandArgs;
using mirovan::InvokePayload;
using mirovan::fuzz::check;

// Reduces a result to a string so that results of different types T can go through one comparison.
// Success yields just "ok" and the decoded value is dropped, so two successes count as equal
// whatever they hold; a failure yields its full error text.
template <class T>
std::string outcome(const mirovan::Result<T>& result) {
  return result.ok() ? "ok" : mirovan::app_error_to_string(result.error());
}

// Accepts "ok" or a text that starts with the fixed prefix; what follows the prefix is free. For
// key passphrase and command unlock_workspace the text has to begin with "invalid args
// `passphrase` for command `unlock_workspace`: ", including the space after the colon.
void check_argument_error(const std::string& text, std::string_view key, std::string_view command) {
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  check(text == "ok" || text.starts_with(prefix), "an argument error names its key and command", text);
}

// One argument read from both payloads.
template <class Read>
void compare(const InvokePayload& from_text, const InvokePayload& from_value, std::string_view command,
             std::string_view key, Read read) {
  // Each payload gets its own CommandArgs with the same command and key, so a difference between a
  // and b can only come from the payload. On a mismatch both texts are passed to check, joined as
  // "a | b".
  const std::string a = outcome(read(CommandArgs(command, from_text), key));
  const std::string b = outcome(read(CommandArgs(command, from_value), key));
  check(a == b, "text and parsed value decode alike", a + " | " + b);
  // Testing a alone is enough, since the check above has already shown that b is the same text.
  check_argument_error(a, key, command);
}

// Wraps a record decoder as a reader for compare. The key is fixed to "request", so every record
// is looked up under that name and its errors have to name it, whichever command is given.
template <class F>
void compare_request(const InvokePayload& t, const InvokePayload& v, std::string_view command, F decode) {
  compare(t, v, command, "request",
          [decode](const CommandArgs& args, std::string_view key) { return args.record(key, decode); });
}

}  // namespace

// One input runs through every command below, whichever record it resembles. Decoders that find
// nothing usable still take part, because their error texts are compared as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = mirovan::JsonDocument::parse(text, mirovan::JsonMode::Value);
  auto value = mirovan::parse_json_text(text);
  // Both parsers see the same bytes and have to agree on whether they are readable. This has to
  // come before the early return, which tests only document; past that return, value is known to
  // hold a result too.
  check(document.ok() == value.ok(), "the document and the value refuse the same texts");
  if (!document.ok()) return 0;
  const InvokePayload from_text(document.value());
  // Indent -1 writes the text on one line and false keeps non-ASCII characters unescaped. The
  // replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw
  // and end the run.
  auto map_text = mirovan::JsonDocument::parse_owned(
      value.value().dump(-1, ' ', false, mirovan::Json::error_handler_t::replace), mirovan::JsonMode::Value);
  check(map_text.ok(), "the text of a map holding a readable value reads");
  const InvokePayload from_value(std::move(map_text).value());

  auto text_arg = [](const CommandArgs& args, std::string_view key) { return args.text(key); };
  auto list_arg = [](const CommandArgs& args, std::string_view key) { return args.text_list(key); };
  // These arguments are read straight from the payload under their own keys, without a "request"
  // record around them.
  compare(from_text, from_value, "rescan_project", "projectId", text_arg);
  compare(from_text, from_value, "unlock_workspace", "passphrase", text_arg);
  compare(from_text, from_value, "compare_env_files", "envFileIds", list_arg);

  compare_request(from_text, from_value, "create_workspace_and_import",
                  mirovan::deserialize_create_workspace_and_import_request);
  compare_request(from_text, from_value, "import_target", mirovan::deserialize_import_target);
  compare_request(from_text, from_value, "update_env_value", mirovan::read_update_env_value_request);
  compare_request(from_text, from_value, "add_env_entry", mirovan::read_add_env_entry_request);
  compare_request(from_text, from_value, "delete_env_entry", mirovan::read_delete_env_entry_request);
  compare_request(from_text, from_value, "write_env_file", mirovan::read_write_env_file_request);
  compare_request(from_text, from_value, "reorder_env_entries", mirovan::read_reorder_env_entries_request);
  compare_request(from_text, from_value, "create_env_file_from_example",
                  mirovan::read_create_env_file_from_example_request);
  compare_request(from_text, from_value, "create_env_file_from_existing",
                  mirovan::read_create_env_file_from_existing_request);
  compare_request(from_text, from_value, "export_redacted_env_file", mirovan::read_export_redacted_env_file_request);
  compare_request(from_text, from_value, "add_missing_keys_from_example",
                  mirovan::read_add_missing_keys_from_example_request);
  compare_request(from_text, from_value, "generate_from_example", mirovan::read_generate_from_example_request);
  compare_request(from_text, from_value, "export_encrypted_bundle", mirovan::read_export_bundle_request);
  compare_request(from_text, from_value, "import_encrypted_bundle", mirovan::read_import_bundle_request);
  return 0;
}
