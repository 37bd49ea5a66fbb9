// export_encrypted_bundle: one project with every value, sealed under a bundle passphrase.
#pragma once

#include <string>
#include <string_view>

#include "modules/bundles/bundle_format.hpp"
#include "modules/workspace/app_state.hpp"
#include "shared/json_reader.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

struct ExportBundleRequest {
  std::string project_id;
  std::string export_path;  // used as received
  std::string passphrase;   // used as received; overwritten when the request is released

  ExportBundleRequest() = default;
  ExportBundleRequest(const ExportBundleRequest&) = default;
  ExportBundleRequest(ExportBundleRequest&&) = default;
  ExportBundleRequest& operator=(const ExportBundleRequest&) = default;
  ExportBundleRequest& operator=(ExportBundleRequest&&) = default;
  ~ExportBundleRequest() { wipe_string(passphrase); }
};

JsonResult<ExportBundleRequest> read_export_bundle_request(const JsonNode& node);

// The project's payload as the bundle carries it (values decrypted with the workspace key).
Result<BundlePayload> build_bundle_payload(Db& db, std::string_view key, std::string_view project_id);

// Builds, seals and writes the bundle (atomically, a new file 0600), holding `db` throughout.
// Returns the export path as received.
Result<std::string> export_encrypted_bundle(AppState& state, const ExportBundleRequest& request);
// The same with the lock held and the key copied by the caller.
Status export_bundle_core(Db& db, std::string_view key, const ExportBundleRequest& request);

// The command's reply: the export path as a JSON string.
std::string write_export_bundle_reply(std::string_view export_path);

}  // namespace mirovan
