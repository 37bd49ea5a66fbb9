// Wiring of the derived-file commands: files from an example or a copy, redacted exports,
// missing keys and generated entries.
#include "lib/commands.hpp"
#include "modules/derived/derived_files.hpp"
#include "modules/derived/missing_keys.hpp"
#include "modules/derived/requests.hpp"

namespace mirovan {

Result<std::string> add_missing_keys_from_example_command(CommandCall& call) {
  MV_TRY_ASSIGN(AddMissingKeysFromExampleRequest request,
                call.args.record("request", read_add_missing_keys_from_example_request));
  // The result is returned as it stands, so the callee supplies the reply's text itself.
  // detail_form gives it DetailForm::Page when the call's reply form is Page, and Full otherwise.
  return add_missing_keys_from_example(*call.state, request, detail_form(call));
}

Result<std::string> generate_from_example_command(CommandCall& call) {
  MV_TRY_ASSIGN(GenerateFromExampleRequest request, call.args.record("request", read_generate_from_example_request));
  // No detail form is passed here, and the result goes on unopened: respond_generated_entries
  // receives a failure as well as a success.
  return respond_generated_entries(generate_from_example(*call.state, request));
}

Result<std::string> create_env_file_from_example_command(CommandCall& call) {
  MV_TRY_ASSIGN(CreateEnvFileFromExampleRequest request,
                call.args.record("request", read_create_env_file_from_example_request));
  // A request that fails to decode returns above, before the state is used.
  return create_env_file_from_example(*call.state, request, detail_form(call));
}

Result<std::string> create_env_file_from_existing_command(CommandCall& call) {
  MV_TRY_ASSIGN(CreateEnvFileFromExistingRequest request,
                call.args.record("request", read_create_env_file_from_existing_request));
  // Same path as creation from an example, but with its own request type and reader.
  return create_env_file_from_existing(*call.state, request, detail_form(call));
}

Result<std::string> export_redacted_env_file_command(CommandCall& call) {
  MV_TRY_ASSIGN(ExportRedactedEnvFileRequest request,
                call.args.record("request", read_export_redacted_env_file_request));
  // Also answers in the caller's detail form, passed on unchanged.
  return export_redacted_env_file(*call.state, request, detail_form(call));
}

}  // namespace mirovan
