// Wiring of the encrypted bundle commands.
#include "lib/commands.hpp"
#include "modules/bundles/bundle_export.hpp"
#include "modules/bundles/bundle_import.hpp"

namespace mirovan {

Result<std::string> export_encrypted_bundle_command(CommandCall& call) {
  MV_TRY_ASSIGN(ExportBundleRequest request, call.args.record("request", read_export_bundle_request));
  // Runs only once the request has decoded, so a malformed argument is reported before the export
  // touches the state.
  MV_TRY_ASSIGN(std::string path, export_encrypted_bundle(*call.state, request));
  return write_export_bundle_reply(path);
}

Result<std::string> import_encrypted_bundle_command(CommandCall& call) {
  MV_TRY_ASSIGN(ImportBundleRequest request, call.args.record("request", read_import_bundle_request));
  // The summary exists only after a successful import; an error from decoding or importing returns
  // before the reply is written.
  MV_TRY_ASSIGN(BundleImportSummary summary, import_encrypted_bundle(*call.state, request));
  return write_bundle_import_summary(summary);
}

}  // namespace mirovan
