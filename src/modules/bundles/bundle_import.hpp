// import_encrypted_bundle: a bundle file opened with its passphrase and taken into the workspace
// in one of five modes, all rows of one import in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/workspace/app_state.hpp"
#include "shared/json_reader.hpp"
#include "shared/result.hpp"
#include "shared/secret.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

struct ImportBundleRequest {
  std::string bundle_path;  // used as received
  std::string passphrase;   // used as received; overwritten when the request is released
  std::string mode;         // "preview", "new", "duplicate", "merge" or "replace", byte for byte

  ImportBundleRequest() = default;
  ImportBundleRequest(const ImportBundleRequest&) = default;
  ImportBundleRequest(ImportBundleRequest&&) = default;
  ImportBundleRequest& operator=(const ImportBundleRequest&) = default;
  ImportBundleRequest& operator=(ImportBundleRequest&&) = default;
  ~ImportBundleRequest() { wipe_string(passphrase); }
};

JsonResult<ImportBundleRequest> read_import_bundle_request(const JsonNode& node);

enum class BundleImportMode { Preview, New, Duplicate, Merge, Replace };
// "import mode must be preview, new, duplicate, merge, or replace" for any other text.
Result<BundleImportMode> parse_bundle_import_mode(std::string_view mode);

struct BundleProjectSummary {
  std::string name;
  std::string root_path;  // as written in the bundle
  std::uint64_t env_file_count = 0;
  std::uint64_t snapshot_count = 0;
};

struct BundleImportSummary {
  std::string format;
  std::int64_t bundle_version = 0;
  std::vector<BundleProjectSummary> projects;
};

// Compact JSON, members in declaration order.
std::string write_bundle_import_summary(const BundleImportSummary& summary);

// Copies the key, then holds `db` for the whole import.
Result<BundleImportSummary> import_encrypted_bundle(AppState& state, const ImportBundleRequest& request);
// The import itself, with the lock held: mode, file, envelope, key, payload, checks, then every
// row in one transaction, so a failure leaves the workspace as it was.
Result<BundleImportSummary> import_bundle_core(Db& db, std::string_view key, const ImportBundleRequest& request);

// The id of the project's env file at that relative path, if any.
Result<std::optional<std::string>> find_env_file_id_by_path(Db& db, std::string_view project_id,
                                                            std::string_view relative_path);

}  // namespace mirovan
