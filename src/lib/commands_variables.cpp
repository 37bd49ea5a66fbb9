// Wiring of the entry commands: reveal, update, add, delete, write back, reorder.
#include "lib/commands.hpp"
#include "modules/variables/commands.hpp"
#include "modules/variables/requests.hpp"
#include "shared/json_writer.hpp"
#include "shared/secret.hpp"

namespace mirovan {

Result<std::string> reveal_env_value_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string entry_id, call.args.text("entryId"));
  MV_TRY_ASSIGN(std::string value, reveal_env_value(*call.state, entry_id));
  // The JSON text has to be built before the wipe, because it is made from value.
  std::string reply = json_string(value);
  wipe_string(value);
  return reply;
}

Result<std::string> update_env_value_command(CommandCall& call) {
  MV_TRY_ASSIGN(UpdateEnvValueRequest request, call.args.record("request", read_update_env_value_request));
  // Kept in a variable rather than unwrapped or returned at once, so that the wipe below runs
  // whether the update succeeded or failed.
  auto detail = update_env_value(*call.state, request, detail_form(call));
  wipe_string(request.value);
  return detail;
}

Result<std::string> add_env_entry_command(CommandCall& call) {
  MV_TRY_ASSIGN(AddEnvEntryRequest request, call.args.record("request", read_add_env_entry_request));
  auto detail = add_env_entry(*call.state, request, detail_form(call));
  // Wiped only after the call, which still reads the request; the result is returned afterwards,
  // error or not.
  wipe_string(request.value);
  return detail;
}

Result<std::string> delete_env_entry_command(CommandCall& call) {
  MV_TRY_ASSIGN(DeleteEnvEntryRequest request, call.args.record("request", read_delete_env_entry_request));
  // No local copy needs wiping after this call, so its result is returned directly.
  return delete_env_entry(*call.state, request, detail_form(call));
}

Result<std::string> reorder_env_entries_command(CommandCall& call) {
  MV_TRY_ASSIGN(ReorderEnvEntriesRequest request, call.args.record("request", read_reorder_env_entries_request));
  return reorder_env_entries(*call.state, request, detail_form(call));
}

Result<std::string> write_env_file_command(CommandCall& call) {
  // The request's refusals, then the lock's, before a long id list is decoded.
  MV_TRY(call.args.check("request", check_write_env_file_request));
  // Only success matters here; the key itself is not kept.
  MV_TRY(require_unlocked_key(*call.state));
  // Looks the argument up again and decodes it in full, which the check above did not do.
  MV_TRY_ASSIGN(WriteEnvFileRequest request, call.args.record("request", read_write_env_file_request));
  return write_env_file(*call.state, request, detail_form(call));
}

}  // namespace mirovan
